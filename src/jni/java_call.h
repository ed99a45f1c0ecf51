#pragma once

#include "jni/java_classes.h"
#include "jni/java_values.h"

namespace ozu::jni {

/// Keeps the current thread attached to the JVM while it lives. A thread that was attached already stays so.
class SmartAttachDetach
{
public:
    explicit SmartAttachDetach(JavaVM* vm) : _vm(vm) {}
    SmartAttachDetach(const SmartAttachDetach&) = delete;
    SmartAttachDetach& operator=(const SmartAttachDetach&) = delete;
    ~SmartAttachDetach() { SmartDetachCurrentThread(); }

    /// Both return 0, or a negative value on failure.
    jint SmartAttachCurrentThread(JNIEnv** env);
    jint SmartDetachCurrentThread();

private:
    JavaVM* const _vm;
    bool _attached = false;
};

/// What a visit to a Java class traces on the way there. A null line is left out.
struct visit_lines
{
    const char* attached = "JNI ENV is NOT NULL %s";
    const char* no_environment = "JNI ENV is NULL %s";
    const char* no_class = "class not found %s";
    const char* has_class = "JNI class is NOT NULL %s";
    const char* leaving = nullptr;
};

/// A Java method, which is looked up at each call, and what that call traces. A null line is left out.
struct java_method
{
    const char* name;
    const char* signature;
    const char* lookup_failed = nullptr; ///< once the exception of a failed look-up has been cleared
    const char* found = nullptr;
    const char* called = nullptr;
    const char* missing = nullptr;
};

/// The one way into Java, from any thread:
///
///     java_visit visit(java.json_handler);
///     if (visit) {
///         visit.call(message_from_ozu, new_text(visit.env(), json));
///     }
///
/// The thread is attached while the visit lasts, and every local reference made meanwhile ends with it. A method that
/// is missing or throws, or whose arguments could not be made, is a failed call; no exception stays pending.
class java_visit
{
public:
    explicit java_visit(jclass target, const visit_lines& lines = {});
    java_visit(const java_visit&) = delete;
    java_visit& operator=(const java_visit&) = delete;
    ~java_visit();

    /// False when there is no JVM or the class is missing. Nothing else may be used then.
    explicit operator bool() const { return _env != nullptr; }

    JNIEnv* env() const { return _env; }

    // Instance methods get a new receiver on which no constructor has run.

    /// False if the call failed.
    template <class... Arguments>
    bool call(const java_method& method, Arguments... arguments)
    {
        const auto [id, receiver] = find(method, method_kind::instance);
        if (!id) {
            return false;
        }
        _env->CallVoidMethod(receiver, id, arguments...);
        return returned(method);
    }

    /// Nothing if the call failed; the result itself may be null.
    std::optional<jobject> call_for_object(const java_method& method);
    std::optional<jobject> call_static_for_object(const java_method& method);

    template <class... Arguments>
    std::optional<jint> call_static_for_int(const java_method& method, Arguments... arguments)
    {
        const jmethodID id = find(method, method_kind::of_class).id;
        if (!id) {
            return std::nullopt;
        }
        const jint result = _env->CallStaticIntMethod(_class, id, arguments...);
        return returned(method) ? std::optional(result) : std::nullopt;
    }

private:
    enum class method_kind
    {
        instance,
        of_class
    };

    struct callable
    {
        jmethodID id = nullptr;
        jobject receiver = nullptr;
    };

    callable find(const java_method& method, method_kind kind);
    bool returned(const java_method& method);

    SmartAttachDetach _attachment{java.vm};
    const jclass _class;
    const char* _leaving = nullptr;
    JNIEnv* _env = nullptr;
};

} // namespace ozu::jni
