#include "foundation/xml_binding/bounds.h"
#include "foundation/xml_binding/document.h"
#include "foundation/xml_binding/validator.h"

#include <expat.h>

#include <climits>
#include <new>
#include <utility>

namespace xml {
namespace {

/// Expat puts this between a namespace and a local name. No XML text can hold it.
constexpr char namespace_separator = '\x01';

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

/// Runs expat over one document, keeps it within its limits, and hands its events to a validator, if it has one.
class reader
{
public:
    /// Without a validator, the reader checks the document's form alone.
    reader(validator* checked, const limits& most)
        : _expat(XML_ParserCreateNS(nullptr, namespace_separator), XML_ParserFree), _validator(checked), _most(most)
    {
        if (!_expat)
            throw std::bad_alloc();
        XML_SetUserData(_expat.get(), this);
        XML_SetElementHandler(_expat.get(), handle<&reader::start_element>, handle<&reader::end_element>);
        XML_SetStartNamespaceDeclHandler(_expat.get(), handle<&reader::declare_namespace>);
        XML_SetEntityDeclHandler(_expat.get(), refuse_entity);
        XML_SetSkippedEntityHandler(_expat.get(), refuse_undeclared_entity);
        if (_validator)
            XML_SetCharacterDataHandler(_expat.get(), handle<&reader::characters>);
    }

    void read(std::string_view text)
    {
        static_assert(bounds::of_a_stored_table.size <= INT_MAX, "expat takes the text in one call");
        if (text.size() > _most.size)
            throw parser::xml(XML_ERROR_ABORTED, "document too large", 1, 0);
        _allowance = std::uint64_t{text.size()} * largest_expansion;
        if (XML_Parse(_expat.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_OK)
            throw_failure();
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
        self.stop(std::make_exception_ptr(self.refusal("entity declarations are not allowed")));
    }

    /// An entity that an external subset might declare: a later reader that fetches the subset could expand it.
    static void refuse_undeclared_entity(void* user_data, const char*, int) noexcept
    {
        auto& self = *static_cast<reader*>(user_data);
        self.stop(std::make_exception_ptr(self.refusal("undeclared entities are not allowed")));
    }

    void start_element(const char* name, const char** attributes)
    {
        std::size_t count = std::exchange(_declarations, 0);
        for (const char** attribute = attributes; *attribute; attribute += 2)
            ++count;
        if (++_elements > _most.elements)
            throw refusal("too many elements");
        if (++_depth > _most.depth)
            throw refusal("elements nested too deeply");
        if (count > _most.attributes_of_one_element)
            throw refusal("too many attributes in one element");
        _attributes += count;
        if (_attributes > _most.attributes)
            throw refusal("too many attributes");

        const qualified_name element = split(counted(name));
        if (_validator)
            _validator->start_element(element);
        for (; *attributes; attributes += 2) {
            const qualified_name attribute = split(counted(attributes[0]));
            const std::string_view value = counted(attributes[1]);
            if (_validator)
                _validator->attribute(attribute, value);
        }
    }

    void declare_namespace(const char* prefix, const char* uri)
    {
        ++_declarations;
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

    void end_element(const char*)
    {
        --_depth;
        if (_validator)
            _validator->end_element();
    }
    void characters(const char* text, int size) { _validator->characters({text, static_cast<std::size_t>(size)}); }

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
    /// `text` is static.
    parser::xml refusal(const char* text) const { return {XML_ERROR_ABORTED, text, line(), column()}; }
    std::uint64_t line() const { return XML_GetCurrentLineNumber(_expat.get()); }
    std::uint64_t column() const { return XML_GetCurrentColumnNumber(_expat.get()); }

    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> _expat;
    validator* const _validator;
    const limits _most;
    std::uint64_t _allowance = 0;
    std::size_t _elements = 0;
    std::size_t _depth = 0;
    std::size_t _attributes = 0;
    /// The namespaces declared on the element that starts next.
    std::size_t _declarations = 0;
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

void document_base::read(std::string_view text, void* root, const limits& most) const
{
    const member element = root_element();
    validator checked(element, root);
    reader(&checked, most).read(text);
}

void check_form(std::string_view text)
{
    reader(nullptr, bounds::of_a_document).read(text);
}

} // namespace xml
