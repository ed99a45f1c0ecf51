/*
 * Checks a consumption report file against an XML schema held in this source. Each check writes
 * the two schema documents to a temporary folder, runs xmllint on the report with the main one,
 * and returns what it complains of. The main document imports the second by file name, so both
 * must be in the same folder before xmllint starts.
 */
#include "tests/support/consumption_reporting/xml_check.h"

#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/xmllint.h"

namespace ozu::test {
namespace {

// What the report server validates against, written out from the document's definition.
constexpr char report_schema[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           xmlns="urn:3gpp:metadata:2014:MBMS:consumptionreport"
           xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion"
           targetNamespace="urn:3gpp:metadata:2014:MBMS:consumptionreport"
           elementFormDefault="qualified">
  <xs:import namespace="urn:3gpp:metadata:2009:MBMS:schemaVersion" schemaLocation="schema_version.xsd"/>
  <xs:element name="consumptionReport" type="consumptionReportType"/>
  <xs:complexType name="consumptionReportType">
    <xs:sequence>
      <xs:choice>
        <xs:element name="locationCGI" type="xs:string"/>
        <xs:element name="locationECGI" type="xs:string"/>
        <xs:element name="locationSAI" type="locationSAIType"/>
      </xs:choice>
      <xs:element ref="sv:schemaVersion"/>
      <xs:any namespace="##other" processContents="lax" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:attribute name="serviceId" type="xs:string" use="required"/>
    <xs:attribute name="consumptionType" type="xs:unsignedByte" use="required"/>
    <xs:attribute name="reportTime" type="xs:dateTime"/>
    <xs:attribute name="clientId" type="xs:string"/>
    <xs:anyAttribute processContents="skip"/>
  </xs:complexType>
  <xs:complexType name="locationSAIType">
    <xs:sequence>
      <xs:element name="intraFreq-SAI" type="MBMS_SAI_List" minOccurs="0"/>
      <xs:element name="interFreq-SAI" type="MBMS_SAI_List" minOccurs="0" maxOccurs="unbounded"/>
      <xs:element name="intersection-SAI" type="MBMS_SAI_List" minOccurs="0"/>
      <xs:any namespace="##other" processContents="lax" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>
  <xs:complexType name="MBMS_SAI_List">
    <xs:sequence>
      <xs:element name="MBMS-SAI" type="xs:unsignedInt" maxOccurs="64"/>
    </xs:sequence>
  </xs:complexType>
</xs:schema>
)";

// A schema document declares elements for one target namespace only, so `schemaVersion`, which
// lives in another, needs a document of its own. Its type takes whole numbers from 0 up: "9"
// passes, "-1" or "v9" is a fault.
constexpr char schema_version_schema[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           targetNamespace="urn:3gpp:metadata:2009:MBMS:schemaVersion" elementFormDefault="qualified">
  <xs:element name="schemaVersion" type="xs:unsignedInt"/>
</xs:schema>
)";

} // namespace

// The order of elements counts: exactly one location comes first, then `schemaVersion`, then
// elements of other namespaces. Value ranges count too: `consumptionType` is an unsigned byte, so
// 255 passes and 256 is a fault, and a list of 65 `MBMS-SAI` elements is one over its limit.
// Unknown attributes on the root are let through unchecked.
std::string consumption_report_faults(const std::string& path)
{
    // Declared first so that it outlives the xmllint run in the return statement, which reads both
    // schemas from it. Each call has its own folder object, so no state is carried from one check
    // to the next.
    const temp_directory folder;
    const std::string schema = folder.path("consumption_report.xsd");
    write_file(schema, report_schema);
    // The name must match the `schemaLocation` of the import in `report_schema`, which is resolved
    // relative to that schema's own place. With another name the reference to `sv:schemaVersion`
    // could not be resolved, and even a valid report would fail.
    write_file(folder.path("schema_version.xsd"), schema_version_schema);
    return xmllint_faults(schema, path);
}

} // namespace ozu::test
