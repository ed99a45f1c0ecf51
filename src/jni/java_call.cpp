#include "jni/java_call.h"

#include "jni/jni_log.h"

namespace ozu::jni {
namespace {

/// More local references than any one visit holds.
constexpr jint local_frame_size = 16;

/// JVMs differ in how they declare the first parameter of `AttachCurrentThread`.
template <class Environment>
jint attach(JavaVM* vm, jint (JavaVM::*attach_thread)(Environment**, void*), JNIEnv** env)
{
    return (vm->*attach_thread)(reinterpret_cast<Environment**>(env), nullptr);
}

} // namespace

jint SmartAttachDetach::SmartAttachCurrentThread(JNIEnv** env)
{
    if (!env || !_vm) {
        JNI_ERROR("SmartAttachDetach: Error - invalid Env or VM reference");
        return JNI_ERR;
    }
    *env = nullptr;
    if (_vm->GetEnv(reinterpret_cast<void**>(env), jni_version) != JNI_EDETACHED) {
        JNI_INFO("SmartAttachDetach: Already attached to VM");
        return JNI_OK;
    }
    JNI_INFO("SmartAttachDetach: Attaching to VM");
    const jint result = attach(_vm, &JavaVM::AttachCurrentThread, env);
    _attached = result == JNI_OK;
    return result;
}

jint SmartAttachDetach::SmartDetachCurrentThread()
{
    if (!_vm) {
        JNI_ERROR("SmartAttachDetach: Error - invalid VM reference");
        return JNI_ERR;
    }
    if (!_attached) {
        JNI_INFO("SmartAttachDetach: Don't have to detach from VM");
        return JNI_OK;
    }
    JNI_INFO("SmartAttachDetach: Detaching from VM");
    _attached = false;
    return _vm->DetachCurrentThread();
}

java_visit::java_visit(jclass target, const visit_lines& lines) : _class(target)
{
    JNIEnv* env = nullptr;
    if (_attachment.SmartAttachCurrentThread(&env) != JNI_OK || !env) {
        trace(lines.no_environment);
        return;
    }
    _leaving = lines.leaving;
    clear_exception(env, "JNI EXCEPTION CLEARED %s");
    trace(lines.attached);
    if (!_class) {
        trace(lines.no_class);
        return;
    }
    trace(lines.has_class);
    if (env->PushLocalFrame(local_frame_size) != JNI_OK) {
        clear_exception(env, "No room for local references %s");
        return;
    }
    _env = env;
}

java_visit::~java_visit()
{
    if (_env) {
        clear_exception(_env);
        _env->PopLocalFrame(nullptr);
    }
    trace(_leaving);
}

std::optional<jobject> java_visit::call_for_object(const java_method& method)
{
    const auto [id, receiver] = find(method, method_kind::instance);
    if (!id) {
        return std::nullopt;
    }
    const jobject result = _env->CallObjectMethod(receiver, id);
    return returned(method) ? std::optional(result) : std::nullopt;
}

std::optional<jobject> java_visit::call_static_for_object(const java_method& method)
{
    const jmethodID id = find(method, method_kind::of_class).id;
    if (!id) {
        return std::nullopt;
    }
    const jobject result = _env->CallStaticObjectMethod(_class, id);
    return returned(method) ? std::optional(result) : std::nullopt;
}

java_visit::callable java_visit::find(const java_method& method, method_kind kind)
{
    if (clear_exception(_env)) {
        JNI_ERROR("No memory for the arguments of %s()", method.name);
        return {};
    }
    const bool of_class = kind == method_kind::of_class;
    const jmethodID id = of_class ? _env->GetStaticMethodID(_class, method.name, method.signature)
                                  : _env->GetMethodID(_class, method.name, method.signature);
    const jobject receiver = id && !of_class ? _env->AllocObject(_class) : nullptr;
    if (clear_exception(_env, method.lookup_failed) || !id) {
        if (!method.lookup_failed) {
            JNI_INFO("%s() JNI EXCEPTION CLEARED %s", method.name, build_time);
        }
        trace(method.missing);
        return {};
    }
    trace(method.found);
    return {id, receiver};
}

bool java_visit::returned(const java_method& method)
{
    if (_env->ExceptionCheck()) {
        JNI_ERROR("%s() threw an exception", method.name);
        _env->ExceptionDescribe(); // which clears it too
        return false;
    }
    trace(method.called);
    return true;
}

} // namespace ozu::jni
