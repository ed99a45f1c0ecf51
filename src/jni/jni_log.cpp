#include "jni/jni_log.h"

namespace ozu::jni {

const char* const build_time = __TIME__;

void trace(const char* line)
{
    if (line) {
        JNI_INFO(line, build_time);
    }
}

} // namespace ozu::jni
