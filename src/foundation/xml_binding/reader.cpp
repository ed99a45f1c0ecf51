#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/validator.h"

#include <expat.h>

#include <climits>
#include <new>

namespace xml {
namespace {

/// Expat puts this between a namespace and a local name. No XML text can hold it.
constexpr char namespace_separator = '\x01';

/// The most that expat is given in one call.
constexpr std::size_t largest_piece = INT_MAX / 4;

/// How many times its own size a document's names and attribute values may come to. Only a huge namespace, repeated
/// in name after name, or the defaults of a document type declaration, copied into element after element, get there.
constexpr std::size_t largest_expansion = 64;

qualified_name split(std::string_view expanded)
{
    const std::size_t separator = expanded.find(namespace_separator);
    if (separator == std::string_view::npos)
        return {{}, expanded};
    return {expanded.substr(0, separator), expanded.substr(separator + 1)};
}

/// Runs expat over one document and hands its events to a validator.
class reader
{
public:
    reader(const member& root, void* value)
        : _expat(XML_ParserCreateNS(nullptr, namespace_separator), XML_ParserFree), _validator(root, value)
    {
        if (!_expat)
            throw std::bad_alloc();
        XML_SetUserData(_expat.get(), this);
        XML_SetElementHandler(_expat.get(), handle<&reader::start_element>, handle<&reader::end_element>);
        XML_SetCharacterDataHandler(_expat.get(), handle<&reader::characters>);
        XML_SetStartNamespaceDeclHandler(_expat.get(), handle<&reader::declare_namespace>);
        XML_SetEntityDeclHandler(_expat.get(), refuse_entity);
    }

    void read(std::string_view text)
    {
        _allowance = std::uint64_t{text.size()} * largest_expansion;
        do {
            const std::string_view piece = text.substr(0, largest_piece);
            text.remove_prefix(piece.size());
            if (XML_Parse(_expat.get(), piece.data(), static_cast<int>(piece.size()), text.empty()) != XML_STATUS_OK)
                throw_failure();
        } while (!text.empty());
    }

private:
    /// No exception may pass through expat: a failure is kept, and thrown once expat has returned.
    template <auto Handler, class... Arguments>
    static void handle(void* user_data, Arguments... arguments) noexcept
    {
        auto& self = *static_cast<reader*>(user_data);
        if (self._failure)
            return;
        try {
            (self.*Handler)(arguments...);
        } catch (const validator::violation& found) {
            self.stop(std::make_exception_ptr(parser::schema(found.error, self.line(), self.column())));
        } catch (...) {
            self.stop(std::current_exception());
        }
    }

    /// Entities that refer to each other can exhaust expat's stack, so none may be declared.
    static void refuse_entity(void* user_data, const char*, int, const char*, int, const char*, const char*,
                              const char*, const char*) noexcept
    {
        auto& self = *static_cast<reader*>(user_data);
        self.stop(std::make_exception_ptr(
            parser::xml(XML_ERROR_ABORTED, "entity declarations are not allowed", self.line(), self.column())));
    }

    void start_element(const char* name, const char** attributes)
    {
        _validator.start_element(split(counted(name)));
        for (; *attributes; attributes += 2)
            _validator.attribute(split(counted(attributes[0])), counted(attributes[1]));
    }

    void declare_namespace(const char* prefix, const char* uri)
    {
        counted(prefix ? prefix : "");
        counted(uri ? uri : "");
    }

    /// Takes the text out of what the document may expand to.
    std::string_view counted(std::string_view text)
    {
        if (text.size() > _allowance)
            throw xml_error(XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
        _allowance -= text.size();
        return text;
    }

    void end_element(const char*) { _validator.end_element(); }
    void characters(const char* text, int size) { _validator.characters({text, static_cast<std::size_t>(size)}); }

    void stop(std::exception_ptr failure)
    {
        _failure = std::move(failure);
        XML_StopParser(_expat.get(), XML_FALSE);
    }

    [[noreturn]] void throw_failure() const
    {
        if (_failure)
            std::rethrow_exception(_failure);
        // Running out of memory counts as the document's fault too: that is how expat reports one that asks too much.
        throw xml_error(XML_GetErrorCode(_expat.get()));
    }

    parser::xml xml_error(XML_Error code) const { return {code, XML_ErrorString(code), line(), column()}; }
    std::uint64_t line() const { return XML_GetCurrentLineNumber(_expat.get()); }
    std::uint64_t column() const { return XML_GetCurrentColumnNumber(_expat.get()); }

    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> _expat;
    validator _validator;
    std::uint64_t _allowance = 0;
    std::exception_ptr _failure;
};

} // namespace

member document_base::root_element() const
{
    member element = *_root;
    element.namespace_uri = _namespace;
    element.name = _name;
    return element;
}

void document_base::read(std::string_view text, void* root) const
{
    const member element = root_element();
    reader(element, root).read(text);
}

} // namespace xml
