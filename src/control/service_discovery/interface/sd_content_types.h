#pragma once

// The content types of the fragments and files that service discovery reads. That of the envelope is
// `envelope_content_type`, and an initialisation segment is known by its transfer encoding, `base64_encoding`.

namespace ozu::sd_content_type {

inline constexpr char sdp[] = "application/sdp";
inline constexpr char usd[] = "application/mbms-user-service-description+xml";
inline constexpr char schedule[] = "application/mbms-schedule+xml";
inline constexpr char mpd[] = "application/dash+xml";
inline constexpr char adp[] = "application/mbms-associated-procedure-description+xml";
/// An announcement or a bootstrap file that comes compressed.
inline constexpr char gzip[] = "application/x-gzip";

} // namespace ozu::sd_content_type
