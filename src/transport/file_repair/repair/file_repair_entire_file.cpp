#include "foundation/common/csw/file.h"

#include "foundation/common/csw/logging/base_event.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/file_repair_failures.h"
#include "transport/file_repair/repair/repair_files.h"
#include "transport/file_repair/responses/file_repair_log_events.h"

namespace ozu {

void FileRepair::handleEntireFileResponse(const std::string& responseFile,
                                          const std::vector<std::string>& /*headerNames*/,
                                          const std::vector<std::string>& /*headerValues*/,
                                          const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing 200OK response for repair id ", repairId, " and request id ", requestId);
    // The dispatch has found both records, and room for the file in its storage.
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    const auto& agent = _mapRepairIdRequestMessage.at(repairKey(repairId))->fec_agent;
    const fdc::el_id element = agent->get_el_id();
    record->entireFile = true;
    FileRepairResponseMessage response;
    response.entireFileDownloaded = true;
    const std::string name = repair_files::entire_file_prefix + std::to_string(element._handle);
    bool copied = false;
    // An answer that cannot be read, or that is not the file's length, truncates no descriptor and creates no file.
    const bool readable =
        repair_files::has_file_length(_logger, repair_files::answer_size(responseFile), agent->get_transfer_length());

    if (element._mount_point_type == csw::base::file::MOUNT_DESCRIPTOR) {
        OZU_INFO(_logger, "This is 5.0 file download need to work with Fds ");
        // Only the final file is written, through the repair's own descriptor; the temporary one is left as the
        // application's pool keeps it.
        const repair_files::held_descriptors& held = heldDescriptors(repairId);
        OZU_INFO(_logger, "File repair entire file temp fd : ", held.temp_fd());
        csw::base::scoped_file final(held.final_fd() < 0 ? nullptr : csw::base::file::open_fd(held.final_fd(), "wb"));
        OZU_INFO(_logger, "File repair entire file final fd : ", held.final_fd());
        const bool emptied = readable && final && repair_files::empty_descriptor(held.final_fd(), final, held.guard());
        if (readable && !emptied)
            OZU_ERROR(_logger, " file truncate failed for fd:", held.final_fd(),
                      " with error code: ", csw::base::file::get_last_error());
        copied = emptied &&
                 repair_files::copy_file_digested(responseFile, final, response.calculatedMD5, held.guard()) &&
                 final.close() == 0;
        if (copied) {
            OZU_INFO(_logger, "File repair entire file is copied correctly to final fd : ", held.final_fd());
        } else if (emptied && final) {
            // What was begun of the copy is not left in the application's final file.
            csw::base::file::flush(final);
            repair_files::empty_descriptor(held.final_fd(), final, held.guard());
        }
    } else {
        const std::string directory =
            csw::base::file::map_path(repair_files::answer_folder, element._mount_point_type, element._mount_point);
        if (!csw::base::file::create_directory(directory))
            OZU_ERROR(_logger, "Unable to create directory ", directory);
        repair_files::log_free_space(_logger, csw::logging::level::trace, directory, directory);
        const std::string path = directory + name;
        csw::base::scoped_file file(readable ? csw::base::file::open(path, "wb") : nullptr);
        const bool opened = static_cast<bool>(file);
        copied =
            file && repair_files::copy_file_digested(responseFile, file, response.calculatedMD5) && file.close() == 0;
        if (copied) {
            OZU_INFO(_logger, "File repair entire file is copied correctly to location : ", path);
            response.fileLocation = path;
        } else if (opened) {
            // What was begun of the copy is not left on disk.
            file.reset();
            csw::base::file::remove(path);
        }
        csw::logging::log_event(full_file_repair_event(repairKey(repairId), path));
    }
    csw::base::file::remove(responseFile);
    if (!copied) {
        if (readable)
            OZU_ERROR(_logger, "File repair entire file is not copied correctly");
        response.calculatedMD5.clear();
        sendFileRepairFailureResponse(repairId, REASON_ENTIRE_FILE_NOT_PROCESSED);
        return;
    }
    sendFileRepairSuccessResponse(repairId, response);
}

} // namespace ozu
