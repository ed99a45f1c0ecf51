#include "jni/java_classes.h"

#include "jni/jni_log.h"

#include <initializer_list>

namespace ozu::jni {

java_side java;

bool clear_exception(JNIEnv* env, const char* line)
{
    if (!env->ExceptionCheck()) {
        return false;
    }
    env->ExceptionClear();
    trace(line);
    return true;
}

namespace {

constexpr char native_handler_path[] = "com/norvane/tavrin/LTENativeHandler";

/// A class that has been looked up, for as long as its local reference is needed.
class found_class
{
public:
    found_class(JNIEnv* env, const char* path, const char* cleared_line = nullptr)
        : _env(env), _local(env->FindClass(path))
    {
        clear_exception(env, cleared_line);
    }
    found_class(const found_class&) = delete;
    found_class& operator=(const found_class&) = delete;
    ~found_class() { _env->DeleteLocalRef(_local); }

    explicit operator bool() const { return _local != nullptr; }

    jclass keep() const { return _local ? static_cast<jclass>(_env->NewGlobalRef(_local)) : nullptr; }

private:
    JNIEnv* const _env;
    const jclass _local;
};

void release(JNIEnv* env, std::initializer_list<jclass*> classes)
{
    for (jclass* const reference : classes) {
        if (*reference) {
            env->DeleteGlobalRef(*reference);
            *reference = nullptr;
        }
    }
}

void load_broadcast_service(JNIEnv* env)
{
    const found_class service(env, "com/norvane/tavrin/LTEBroadcastService",
                              "FindClass - com/norvane/tavrin/LTEBroadcastService JNI EXCEPTION CLEARED %s");
    java.broadcast_service = service.keep();
    if (!service) {
        JNI_ERROR("Failed to get class in Jload");
    }
}

void load_modem_link(JNIEnv* env)
{
    const found_class link(env, "com/norvane/tavrin/LTEEmbmsLink",
                           "FindClass - com/norvane/tavrin/LTEApplication$LTEEmbmsLink JNI EXCEPTION CLEARED %s");
    java.modem_link = link.keep();
    if (!link) {
        JNI_ERROR("JNI_OnLoad: Failed to get EMBMS Service class reference ");
    } else if (!java.modem_link) {
        JNI_ERROR("JNI_OnLoad: Couldn't create global EMBMS Service reference");
    }
}

bool load_file_delivery_classes(JNIEnv* env)
{
    JNI_INFO("JNI_OnLoad: Initializing File Delivery references");
    const found_class json_handler(env, native_handler_path);
    const found_class http_service(env, "com/norvane/tavrin/LTEHTTPClientService");
    const found_class error_handler(env, native_handler_path);
    const found_class hash_map(env, "java/util/HashMap");
    const found_class integer(env, "java/lang/Integer");
    const found_class notice_handler(env, native_handler_path);
    if (!json_handler || !http_service || !hash_map || !integer || !notice_handler) {
        JNI_ERROR("JNI_OnLoad: Failed to find class references");
        return false;
    }

    java.json_handler = json_handler.keep();
    java.http_service = http_service.keep();
    java.error_handler = error_handler.keep();
    java.hash_map = hash_map.keep();
    java.integer = integer.keep();
    java.notice_handler = notice_handler.keep();
    if (!java.json_handler || !java.hash_map || !java.integer || !java.http_service || !java.notice_handler) {
        JNI_ERROR("JNI_OnLoad: Couldn't create global references");
        return false;
    }

    java.carrier_handler = found_class(env, "com/norvane/tavrin/CarrierNativeHandler",
                                       "FindClass CARRIER_SPECIFIC_CLASS_DEFINITION  JNI EXCEPTION CLEARED %s")
                               .keep();
    return true;
}

bool load_method_ids(JNIEnv* env)
{
    java.hash_map_constructor = env->GetMethodID(java.hash_map, "<init>", "(I)V");
    clear_exception(env, "globalHashMapClass <init> JNI EXCEPTION CLEARED %s");
    java.hash_map_put =
        env->GetMethodID(java.hash_map, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
    clear_exception(env, "globalHashMapClass put() JNI EXCEPTION CLEARED %s");
    java.integer_constructor = env->GetMethodID(java.integer, "<init>", "(I)V");
    clear_exception(env, "globalIntegerClass <init>() JNI EXCEPTION CLEARED %s");

    if (!java.hash_map_constructor || !java.hash_map_put || !java.integer_constructor) {
        JNI_ERROR("JNI_OnLoad: Failed to retrieve method IDs");
        return false;
    }
    return true;
}

void release_file_delivery_references(JNIEnv* env)
{
    release(env, {&java.json_handler, &java.hash_map, &java.integer, &java.http_service});
    java.hash_map_constructor = java.hash_map_put = java.integer_constructor = nullptr;
}

JNIEnv* environment_of(JavaVM* vm)
{
    void* env = nullptr;
    return vm->GetEnv(&env, jni_version) == JNI_OK ? static_cast<JNIEnv*>(env) : nullptr;
}

} // namespace

/// Succeeds although classes are missing: the application then runs without their services.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/)
{
    java.vm = vm;
    trace("JNI_OnLoad called %s");
    JNIEnv* const env = environment_of(vm);
    if (!env) {
        JNI_ERROR("Failed to get the environment using GetEnv()");
        return JNI_ERR;
    }

    load_broadcast_service(env);
    load_modem_link(env);
    if (load_file_delivery_classes(env) && load_method_ids(env)) {
        JNI_INFO("JNI_OnLoad: Completed File Delivery initialization");
    } else {
        JNI_ERROR("JNI_OnLoad: Init error detected....cleaning up resources");
        release_file_delivery_references(env);
    }
    return jni_version;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* vm, void* /*reserved*/)
{
    trace("JNI_OnUnload called %s");
    JNIEnv* const env = environment_of(vm);
    if (!env) {
        JNI_ERROR("JNI_OnUnload: Failed to get the environment using GetEnv()");
        return;
    }
    release_file_delivery_references(env);
    release(env, {&java.broadcast_service, &java.modem_link, &java.error_handler, &java.notice_handler,
                  &java.carrier_handler});
}

} // namespace ozu::jni
