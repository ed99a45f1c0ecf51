#pragma once

#include "control/service_discovery/interface/sd_folder.h"

#include <sys/time.h>

#include <cstdint>
#include <string>

// What all of service discovery asks of the parameters, the file layer and the clock. Each answer is looked up anew.

namespace ozu {

// Without a parameters manager these log an error and give the empty text, or false.
std::string getServiceDiscoveryBootStrapURI();
/// The configured unicast URI of the announcement, or else the one built from the network's identity.
std::string getServiceDiscoveryURI();
std::string getBootStrapURIFilePathSuffixString();
std::string getBootStrapServerDiscoveryUriPrefixString();
std::string getBootStrapFileOverBroadCastServiceClass();
std::string getBootStrapFileOverBroadCastFileURI();
bool getIsBootStrapFileOverBroadCastEnabled();

// The seconds between two captures of the announcement; 900 without a parameters manager.
/// Over broadcast: the value for this type of device, or else the general one.
std::uint32_t getAnnouncementCaptureWakeupDuration();
std::uint32_t getAnnouncementUnicastCaptureWakeupDuration();

std::string getHttpSchemeString();
std::string getCaptureOnceEventName();

// The path of the service discovery folder followed by the name, which is not checked.
std::string get_completeFilePath_toStoreGivenFileName_InServiceDiscoveryFolder(const std::string& file_name);
std::string get_completeMPDFilePath_forGivenMPDFile(const std::string& file_name);

// The coordinated time since 1970.
std::uint64_t getCurrentTimeInUnixFormatSeconds();
void getCurrentTime(timeval& now);

} // namespace ozu
