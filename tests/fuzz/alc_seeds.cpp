// Writes the ALC fuzzer's seeds into the folder that it is given: for each object, its FDT and all its packets, and
// again with an older FDT, the FEC parameters in every packet, and some packets lost, duplicated and reordered.
// `bin/alc_seeds tests/fuzz/corpus/alc`

#include "tests/fuzz/alc_objects.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    namespace bc = ozu::broadcaster;
    const char* const names[] = {"no_code", "raptor", "raptorq"};
    const auto objects = ozu::fuzz::alc_objects();
    for (std::uint8_t i = 0; i < objects.size(); ++i) {
        for (const bool rough : {false, true}) {
            bc::flute_session session;
            session.tsi = ozu::fuzz::alc_tsi;
            session.objects = {objects[i]};
            if (rough) { // the code makes up for the loss; without one nothing may be lost
                session.air = {i == 0 ? 0 : 0.1, 0.1, 8, 11};
                session.objects[0].in_band_fti = true;
                session.fdt.generation = i == 0 ? bc::fdt_generation::rfc3926 : bc::fdt_generation::main_3gpp;
            }
            bc::packet_list datagrams = bc::fdt_packets(session);
            const bc::packet_list object = bc::object_packets(session);
            datagrams.push_back({}); // the FDT in a batch of its own
            datagrams.insert(datagrams.end(), object.begin(), object.end());
            const std::string path = std::string(argv[1]) + '/' + names[i] + (rough ? "_rough" : "");
            std::ofstream(path, std::ios::binary) << ozu::fuzz::alc_input(datagrams);
        }
    }
    return 0;
}
