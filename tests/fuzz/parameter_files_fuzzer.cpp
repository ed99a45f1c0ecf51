// Starts the real parameters manager on files made of the input, as a new process on fresh storage would. The input
// is the files' texts, each ended by a NUL: the provisioning, configuration, debug and log-level files, the saved
// PLMN list, and a configuration update that arrives over the air once the manager runs. An empty text is no file.

#include "control/ozu_params/config/carrier_config_null.h"
#include "control/ozu_params/config/ozu_config_manager.h"
#include "control/ozu_params/manager/ozu_params_manager_impl.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

enum piece : std::size_t
{
    provisioning,
    config,
    debug,
    log_levels,
    saved_plmns,
    config_update,
    pieces
};

constexpr const char* file_names[] = {"provisioning_params.xml", "config_params.xml", "debug_params.xml",
                                      "loglevels.xml"};

std::array<std::string_view, pieces> split(std::string_view input)
{
    std::array<std::string_view, pieces> texts{};
    for (std::size_t k = 0; k < pieces && !input.empty(); ++k) {
        const std::size_t end = input.find('\0');
        texts[k] = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    }
    return texts;
}

void start(const std::array<std::string_view, pieces>& texts)
{
    // The manager turns its own debug lines on, which would fill the disk from the fuzzer's output.
    const ozu::test::capturing_log lines;
    const ozu::test::temp_storage storage;
    csw::base::reliable_data_storage& stored = csw::base::reliable_data_storage::get_instance();
    stored.set_versions("2", "2");
    const auto internal = [&](const std::string& name) { return storage.internal_root() + "/drv/" + name; };
    for (std::size_t k = 0; k < std::size(file_names); ++k) {
        if (!texts[k].empty())
            ozu::test::write_file(internal(file_names[k]), texts[k]);
    }
    if (!texts[saved_plmns].empty())
        stored.store("ozu_plmn.xml", std::string(texts[saved_plmns]));

    std::optional<ozu::OzuParamsManagerImpl> params;
    params.emplace();
    params->setCarrierConfigManager(std::make_shared<ozu::OzuCarrierConfigManager_nullImplementation>());
    if (!params->startManager("00101", "00101"))
        return;
    std::list<ozu::PLMNData> plmns;
    params->getOperatingPLMNList(plmns);
    params->getConfiguredPLMNList(plmns);
    if (texts[config_update].empty())
        return;
    const std::string update = internal("Updated_config.xml");
    ozu::test::write_file(update, texts[config_update]);
    if (params->getConfigManager()->processUpdatedConfigFile(update, params->getSIMPLMN()))
        params->applyUpdatedConfiguration();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    start(split({reinterpret_cast<const char*>(data), size}));
    return 0;
}
