#pragma once

#include "control/service_discovery/interface/sd_envelopeItem.h"
#include "control/service_discovery/interface/sd_parsedObject_interface.h"

#include <list>

namespace ozu {

/// The table of contents of an announcement.
class sd_parsedEnvelope : public sd_parsedObject_interface
{
public:
    using item_list = std::list<csw::base::shared_ptr<sd_envelopeItem>>;

    CONTENT_TYPE_ENUM getType() const override { return MBMS_ENVELOPE; }
    void print(std::ostream& out) const override;

    /// Logs what `print` writes, the items at INFO.
    void dumpEnvelope() const;

    void addEnvelopeItem(sd_envelopeItem item);

    /// In document order, without empty pointers. Two items may name the same URI.
    const item_list& getEnvelopeItemList() const { return _items; }

private:
    item_list _items;
};

} // namespace ozu
