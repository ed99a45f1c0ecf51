/*
 * Exercises directories, streams, volume paths and shared mappings on real files in a temporary
 * folder. Most calls report failure by their result and leave the cause in the layer's errno, but
 * the path call returns the error code itself. The checks centre on limits: the longest name, the
 * end of a file, and a buffer that is just large enough.
 */
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/file.h"
#include "foundation/vkosal/shared_memory.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"

#include <fcntl.h>
#include <gmock/gmock.h>

using namespace ozu::test;

namespace {

TEST(os_files, a_directory_cuts_long_names_and_can_be_read_again)
{
    const temp_directory folder;
    // The file name has 255 characters, and the entry returns the first 254 of them.
    write_file(folder.path(std::string(255, 'n')), "x");
    vkosal_dir* directory = vkosal_dir_open(folder.root().c_str());
    // The second pass finds the same names only if the rewind works.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::string> names;
        vkosal_dir_entry entry;
        // The end of the directory is a result of 0 with found set to null, so both have to be
        // tested.
        for (vkosal_dir_entry* found; vkosal_dir_read(directory, &entry, &found) == 0 && found;)
            names.push_back(found->name);
        EXPECT_THAT(names, testing::UnorderedElementsAre(".", "..", std::string(254, 'n')));
        vkosal_dir_rewind(directory);
    }
    EXPECT_EQ(vkosal_dir_close(directory), 0);
}

TEST(os_files, a_stream_reads_short_at_its_end_without_an_error_and_refuses_bad_arguments)
{
    const temp_directory folder;
    write_file(folder.path("file"), "abcd");
    std::FILE* stream = vkosal_file_open(folder.path("file").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    const capturing_log log;
    char buffer[10];
    EXPECT_EQ(vkosal_file_eof(stream), 0);
    // The result counts bytes, not items: 4 of the 10 asked for. In whole items of 5 it would be
    // 0, in items of 2 it would be 2.
    EXPECT_EQ(vkosal_file_read(buffer, 5, 2, stream), 4u);
    // End of file shows only after a read has run into it, and is told as -1.
    EXPECT_EQ(vkosal_file_eof(stream), -1);
    EXPECT_THAT(log.lines(), testing::IsEmpty());

    // An origin of -1 counts as the start of the file, while 3 is refused.
    EXPECT_EQ(vkosal_file_seek(stream, 1, -1), 0) << "from the start";
    EXPECT_EQ(vkosal_file_tell(stream), 1);
    EXPECT_EQ(vkosal_file_seek(stream, 0, 3), -1);
    EXPECT_EQ(vkosal_get_errno(), VKOSAL_EINVAL);
    EXPECT_EQ(vkosal_file_close(stream), 0);
    // Descriptor 0 is not accepted for a stream.
    EXPECT_EQ(vkosal_file_fdopen(0, "r"), nullptr);
    EXPECT_EQ(vkosal_get_errno(), VKOSAL_EINVAL);
}

TEST(os_files, a_path_gets_its_volumes_prefix_once_if_there_is_room)
{
    // "/card0/ab" has 9 characters and fills the buffer with its final zero; "abc" would need 11
    // bytes and is refused, not cut. A path that has the prefix already does not get another.
    char out[10];
    for (const char* path : {"ab", "/ab", "/card0/ab"}) {
        EXPECT_EQ(vkosal_path_to_volume(2, path, out, sizeof out), 0u);
        EXPECT_STREQ(out, "/card0/ab");
    }
    EXPECT_EQ(vkosal_path_to_volume(2, "abc", out, sizeof out), VKOSAL_EINVAL);
    // Volume 4 is refused although an empty path would leave room.
    EXPECT_EQ(vkosal_path_to_volume(4, "", out, sizeof out), VKOSAL_EINVAL);
}

TEST(shared_memory, only_a_shared_mapping_writes_through)
{
    const temp_directory folder;
    write_file(folder.path("file"), "--");
    const int fd = open(folder.path("file").c_str(), O_RDWR);
    // The sharing value is also the index of the byte written, so each mapping leaves its mark in
    // its own place. The shared one turns "--" into "-x"; a mark from the private one must not
    // reach the file.
    for (const auto sharing : {VKOSAL_MAP_PRIVATE, VKOSAL_MAP_SHARED}) {
        void* mapped = vkosal_shm_map(nullptr, 2, VKOSAL_PROT_READ | VKOSAL_PROT_WRITE, sharing, fd, 0);
        ASSERT_NE(mapped, nullptr);
        static_cast<char*>(mapped)[sharing] = 'x';
        EXPECT_EQ(vkosal_shm_unmap(mapped, 2), 0);
    }
    EXPECT_EQ(read_file(folder.path("file")), "-x");
    EXPECT_EQ(vkosal_shm_close(fd), 0);
    // The descriptor is closed by now, and the failure comes back as null.
    EXPECT_EQ(vkosal_shm_map(nullptr, 2, VKOSAL_PROT_READ, VKOSAL_MAP_SHARED, fd, 0), nullptr);
}

} // namespace
