#pragma once

#include "foundation/common/csw/mutex.h"

#include <libxml/tree.h>

#include <memory>
#include <string>

// What the MPD handler's sources share.

namespace ozu::mpd {

/// Held for every parse and every save, across all handlers.
csw::base::mutex& handler_lock();

/// Whether the name of an element is `name`.
inline bool named(const xmlNode* node, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

/// The first child element of that name, or null.
inline xmlNode* first_child(xmlNode* parent, const char* name)
{
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (named(child, name))
            return child;
    return nullptr;
}

/// A deep copy that frees itself, for elements that the handler keeps outside the document.
inline std::shared_ptr<xmlNode> copy_of(xmlNode* node)
{
    return std::shared_ptr<xmlNode>(xmlCopyNode(node, 1), [](xmlNode* copy) { xmlFreeNode(copy); });
}

/// Whether the text begins with "http://": only such a URL is rewritten.
inline bool is_http_url(const std::string& text)
{
    return text.compare(0, 7, "http://") == 0;
}

} // namespace ozu::mpd
