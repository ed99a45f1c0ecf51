#pragma once

namespace ozu::test {

/// What a reception report server validates against, written out from the document's definition.
inline constexpr char report_schema[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns="urn:3gpp:metadata:2008:MBMS:receptionreport"
           targetNamespace="urn:3gpp:metadata:2008:MBMS:receptionreport" elementFormDefault="qualified">
  <xs:element name="receptionReport" type="receptionReportType"/>
  <xs:complexType name="receptionReportType">
    <xs:choice>
      <xs:element name="receptionAcknowledgement" type="rackType"/>
      <xs:element name="statisticalReport" type="starType" maxOccurs="unbounded"/>
      <xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>
    </xs:choice>
  </xs:complexType>
  <xs:complexType name="rackType">
    <xs:sequence>
      <xs:element name="fileURI" type="fileURI" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
  </xs:complexType>
  <xs:complexType name="starType">
    <xs:sequence>
      <xs:element name="fileURI" type="fileUriType" minOccurs="0" maxOccurs="unbounded"/>
      <xs:element name="qoeMetrics" type="qoeMetricsType" minOccurs="0"/>
      <xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:attribute name="serviceId" type="xs:string"/>
    <xs:attribute name="clientId" type="xs:string"/>
    <xs:anyAttribute processContents="skip"/>
  </xs:complexType>
  <xs:complexType name="fileUriType">
    <xs:simpleContent>
      <xs:extension base="xs:anyURI">
        <xs:attribute name="receptionSuccess" type="xs:boolean" default="true"/>
        <xs:attribute name="Content-MD5" type="xs:base64Binary"/>
        <xs:anyAttribute processContents="skip"/>
      </xs:extension>
    </xs:simpleContent>
  </xs:complexType>
  <xs:complexType name="fileURI">
    <xs:simpleContent>
      <xs:extension base="fileUriType">
        <xs:attribute name="clientId" type="xs:string"/>
      </xs:extension>
    </xs:simpleContent>
  </xs:complexType>
  <xs:complexType name="qoeMetricsType">
    <xs:sequence>
      <xs:any namespace="##other" processContents="skip" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence>
    <xs:attribute name="sessionStartTime" type="xs:unsignedLong"/>
    <xs:attribute name="sessionStopTime" type="xs:unsignedLong"/>
    <xs:attribute name="networkResourceCellId" type="stringVectorType"/>
    <xs:attribute name="numberOfLostObjects" type="unsignedLongVectorType"/>
    <xs:attribute name="numberOfReceivedObjects" type="unsignedLongVectorType"/>
    <xs:anyAttribute processContents="skip"/>
  </xs:complexType>
  <xs:simpleType name="stringVectorType">
    <xs:list itemType="xs:string"/>
  </xs:simpleType>
  <xs:simpleType name="unsignedLongVectorType">
    <xs:list itemType="xs:unsignedLong"/>
  </xs:simpleType>
</xs:schema>
)";

} // namespace ozu::test
