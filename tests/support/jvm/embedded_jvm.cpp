/*
 * Starts a JVM through the JNI invocation interface and diverts what it prints through a hook. The
 * hook, `keep_output`, passes the text on to its stream and also collects it in `output`, which
 * `take_output` hands over and empties. `output` belongs to the process and is guarded by
 * `output_mutex`, since any JVM thread may print.
 */
#include "tests/support/jvm/embedded_jvm.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace ozu::test {
namespace {

std::mutex output_mutex;
std::string output;

jint keep_output(FILE* stream, const char* format, va_list arguments)
{
    // Longer messages are cut to 1023 characters here, while `length` still reports the full size.
    char text[1024];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    std::fputs(text, stream);
    const std::lock_guard lock(output_mutex);
    output += text;
    return length;
}

} // namespace

embedded_jvm::embedded_jvm(std::vector<std::string> options)
{
    // Added before the loop below takes pointers into the strings, because growing the vector
    // could move them.
    options.insert(options.end(), {"-XX:+AllowUserSignalHandlers", "-XX:-UsePerfData", "-XX:+UseSerialGC"});
    char output_hook[] = "vfprintf";
    std::vector<JavaVMOption> list{{output_hook, reinterpret_cast<void*>(keep_output)}};
    for (std::string& option : options) {
        list.push_back({option.data(), nullptr});
    }
    // JNI_FALSE makes an unrecognised option fail the start instead of being ignored.
    JavaVMInitArgs arguments{JNI_VERSION_1_8, static_cast<jint>(list.size()), list.data(), JNI_FALSE};
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &arguments) != JNI_OK) {
        throw std::runtime_error("the JVM did not start");
    }
}

std::string embedded_jvm::take_output()
{
    const std::lock_guard lock(output_mutex);
    return std::exchange(output, {});
}

} // namespace ozu::test
