#pragma once

#include <cstdint>
#include <string>

// What the middleware tells the application. Any thread may call; a notice that cannot reach Java is dropped.

namespace ozu::jni {

void jni_call_jmessageFromOZU(const std::string& json);

void sendErrorNotification(std::uint32_t code);
void sendWarningNotification(std::uint32_t code);

void sendActiveNotification();
void sendIdleNotification(std::uint64_t nextWakeupTime, bool wakeupInForeground);
void sendSwitchToForeground(bool forFileEvent);

} // namespace ozu::jni
