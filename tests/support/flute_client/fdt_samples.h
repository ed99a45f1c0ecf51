/*
 * Supplies XML text for FDT parsing, from the fullest instance to the barest. In `r12_fdt` the
 * first File overrides the instance's values with different ones, even with an empty encoding and
 * a zero, so a test can tell which level a value came from; the second File leaves them to the
 * instance. Its first TOI, 4294967297, would turn into 1 if cut to 32 bits. `Expires` counts
 * seconds from 1900, as NTP does: 3908988800 is Unix time 1700000000. The raw literals start right
 * at the markup, since an XML declaration may have nothing before it.
 */
#pragma once

// One FDT instance of each schema generation.

namespace ozu::test {

/// Every member of the schema. The second File has only what is required.
inline constexpr char r12_fdt[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<f:FDT-Instance xmlns:f="urn:IETF:metadata:2005:FLUTE:FDT" xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion"
    xmlns:a="urn:3GPP:metadata:2007:MBMS:FLUTE:FDT" xmlns:b="urn:3GPP:metadata:2008:MBMS:FLUTE:FDT_ext"
    xmlns:c="urn:3GPP:metadata:2009:MBMS:FLUTE:FDT_ext" xmlns:d="urn:3GPP:metadata:2012:MBMS:FLUTE:FDT"
    xmlns:x="urn:example" Expires="3908988800" Complete="true" b:FullFDT="1" x:own="ignored"
    Content-Type="text/plain" Content-Encoding="gzip" FEC-OTI-FEC-Encoding-ID="1" FEC-OTI-FEC-Instance-ID="2"
    FEC-OTI-Maximum-Source-Block-Length="3" FEC-OTI-Encoding-Symbol-Length="4"
    FEC-OTI-Max-Number-of-Encoding-Symbols="5" FEC-OTI-Scheme-Specific-Info="AAEBBA==">
  <f:File Content-Location="http://example.com/a.mp4" TOI="4294967297" Content-Length="5000000000"
      Transfer-Length="4000000000" Content-Type="video/mp4" Content-Encoding="" Content-MD5="kAFQmDzST7DWlj99KOF/cg=="
      FEC-OTI-FEC-Encoding-ID="6" FEC-OTI-FEC-Instance-ID="0" FEC-OTI-Maximum-Source-Block-Length="30"
      FEC-OTI-Encoding-Symbol-Length="40" FEC-OTI-Max-Number-of-Encoding-Symbols="50"
      FEC-OTI-Scheme-Specific-Info="AgABCA==" c:Decryption-KEY-URI="http://example.com/key"
      d:FEC-Redundancy-Level="20" d:File-ETag="etag-1">
    <a:Cache-Control><a:Expires>3908990000</a:Expires></a:Cache-Control>
    <sv:delimiter>1</sv:delimiter>
    <d:Alternate-Content-Location-1 Availability-Time="2024-01-01T01:00:00+01:00">
      <d:Alternate-Content-Location>one/a.mp4</d:Alternate-Content-Location>
      <d:Alternate-Content-Location>two/a.mp4</d:Alternate-Content-Location>
    </d:Alternate-Content-Location-1>
    <d:Alternate-Content-Location-2>
      <d:Alternate-Content-Location>three/a.mp4</d:Alternate-Content-Location>
    </d:Alternate-Content-Location-2>
    <sv:delimiter>-2</sv:delimiter>
    <f:Group>videos</f:Group>
    <f:MBMS-Session-Identity>7</f:MBMS-Session-Identity>
  </f:File>
  <f:File Content-Location="http://example.com/b.txt" TOI="2"><sv:delimiter>0</sv:delimiter><sv:delimiter>0</sv:delimiter></f:File>
  <sv:schemaVersion>3</sv:schemaVersion>
  <d:Base-URL-1>http://one.example.com/</d:Base-URL-1>
  <d:Base-URL-1>http://two.example.com/</d:Base-URL-1>
  <d:Base-URL-2>http://three.example.com/</d:Base-URL-2>
  <sv:delimiter>9</sv:delimiter>
  <f:Group>all</f:Group>
  <f:MBMS-Session-Identity-Expiry value="3908999999">7</f:MBMS-Session-Identity-Expiry>
</f:FDT-Instance>)";

// FLUTE is the default namespace here, and the 2007 MBMS namespace has the prefix `mbms` where
// `r12_fdt` uses `a`, so elements have to be matched by namespace and not by prefix. The File
// gives a content length but no transfer length or FEC values, and the instance has none to fall
// back on.
inline constexpr char main_fdt[] = R"(<FDT-Instance xmlns="urn:IETF:metadata:2005:FLUTE:FDT"
    xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion" xmlns:mbms="urn:3GPP:metadata:2007:MBMS:FLUTE:FDT"
    xmlns:x="urn:example" Expires="3908988800">
  <File Content-Location="main.txt" TOI="1" Content-Length="1000">
    <mbms:Cache-Control><mbms:no-cache>true</mbms:no-cache></mbms:Cache-Control>
    <sv:delimiter>0</sv:delimiter>
  </File>
  <sv:schemaVersion>1</sv:schemaVersion>
</FDT-Instance>)";

// `Cache-Control` and `max-stale` are in the FLUTE namespace itself here, not in the MBMS one as
// above, and there is no schema version or delimiter. The first File is an empty element with just
// a location and a TOI, so a reader must manage without child elements.
inline constexpr char rfc3926_fdt[] =
    R"(<FDT-Instance xmlns="urn:IETF:metadata:2005:FLUTE:FDT" xmlns:x="urn:example" Expires="3908988800" Complete="true">
  <File Content-Location="plain.txt" TOI="1"/>
  <File Content-Location="cached.txt" TOI="2"><Cache-Control><max-stale>true</max-stale></Cache-Control></File>
</FDT-Instance>)";

} // namespace ozu::test
