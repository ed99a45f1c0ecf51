#include "jni/http_client_interface_impl.h"

#include "jni/java_call.h"
#include "jni/jni_log.h"

namespace ozu::jni {
namespace {

constexpr java_method http_get{
    "jhttpGet",
    "(Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;"
    "ZIII[ILjava/lang/String;Ljava/lang/String;)V",
    "jhttpGet() JNI EXCEPTION CLEARED %s", "JNI GOT METHOD %s", "JNI CALLED HTTP GET IN ANDROID %s"};

constexpr java_method http_post{
    "jhttpPost",
    "(Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;"
    "ZLjava/lang/String;III[ILjava/lang/String;Ljava/lang/String;)V",
    "jhttpPost() JNI EXCEPTION CLEARED %s", "JNI GOT METHOD %s", "JNI CALLED HTTP POST IN ANDROID %s"};

/// The names and the values as two arrays, in the order of the names, and then `extra` unless its name is empty.
std::pair<jobjectArray, jobjectArray> new_columns(JNIEnv* env, const std::map<std::string, std::string>& fields,
                                                  const std::pair<std::string, std::string>& extra = {})
{
    std::vector<std::string_view> names;
    std::vector<std::string_view> values;
    for (const auto& [name, value] : fields) {
        names.push_back(name);
        values.push_back(value);
    }
    if (!extra.first.empty()) {
        names.push_back(extra.first);
        values.push_back(extra.second);
    }
    return {new_texts(env, names), new_texts(env, values)};
}

/// The bound of a GET's content travels as a header field of the application's own, after the request's fields; the
/// application's client sends it no further.
constexpr char max_content_length_field[] = "X-Ozu-Max-Content-Length";

std::pair<std::string, std::string> content_bound(const http_request& request)
{
    if (request.maxContentLength == 0) {
        return {};
    }
    return {max_content_length_field, std::to_string(request.maxContentLength)};
}

/// A POST has one `body`, a GET none.
template <class... Body>
bool send(java_visit& visit, const java_method& method, const http_request& request, Body... body)
{
    JNIEnv* const env = visit.env();
    const auto [header_names, header_values] = new_columns(
        env, request.headers, sizeof...(Body) == 0 ? content_bound(request) : std::pair<std::string, std::string>{});
    const auto [parameter_names, parameter_values] = new_columns(env, request.parameters);
    const std::vector<jint> capabilities(request.networkCapabilities.begin(), request.networkCapabilities.end());

    return visit.call(method, new_text(env, request.url), header_names, header_values, parameter_names,
                      parameter_values, static_cast<jboolean>(request.storeInFile), body...,
                      static_cast<jint>(request.messageId), static_cast<jint>(request.connectionTimeout),
                      static_cast<jint>(request.dataTimeout), new_ints(env, capabilities),
                      new_text(env, request.apnFeatureName), new_text(env, request.networkConstraint));
}

} // namespace

bool http_client_interface_impl::get(const http_request& request)
{
    trace("JNI_TRYING TO CALL HTTP GET IN ANDROID %s");
    java_visit visit(java.http_service);
    return visit && send(visit, http_get, request);
}

bool http_client_interface_impl::post(const http_request& request)
{
    java_visit visit(java.http_service, {"JNI ENV is NOT NULL IN HTTP POST CALL %s"});
    return visit && send(visit, http_post, request, new_text(visit.env(), request.body));
}

} // namespace ozu::jni
