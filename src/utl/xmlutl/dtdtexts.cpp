// The DTDs and schemas compiled into the server, each behind the head of
// an HTTP response so that it can be served over the HTTP access kind as
// it stands.  The DTD texts have LF line ends.
#include "utl/wxut.h"

#define QV_HEAD "HTTP/1.0 200 OK\r\nContent-Type: text/xml; charset=ISO-8859-1\r\n\r\n"

const char QuenvarInternalDTD_httpStatusLine[] = QV_HEAD;
static_assert(sizeof(QV_HEAD) - 1 == QuenvarInternalDTD_httpStatusLineLen, "the response head is 63 bytes");

namespace {

// The statistics repository mqstatsrepos.xml.
const char kMqstatsReposXsd[] = QV_HEAD R"(<?xml version="1.0" encoding="UTF-8"?>
<xsd:schema xmlns:xsd="http://www.w3.org/2001/XMLSchema"
            xmlns="http://www.tavrin.com/marlpost"
            targetNamespace="http://www.tavrin.com/marlpost"
            elementFormDefault="qualified">
  <xsd:element name="MQSTATSREPOS">
    <xsd:complexType>
      <xsd:sequence>
        <xsd:element name="VERSION" type="VERSION_TYPE"/>
        <xsd:element name="PROLOGUE" type="PROLOGUE_TYPE"/>
        <xsd:element name="BODY" type="BODY_TYPE"/>
        <xsd:element name="EPILOGUE" type="EPILOGUE_TYPE"/>
      </xsd:sequence>
    </xsd:complexType>
  </xsd:element>
  <xsd:annotation>
    <xsd:documentation>column data values information</xsd:documentation>
  </xsd:annotation>
  <xsd:complexType name="VERSION_TYPE">
    <xsd:attribute name="DTD_VERSION" type="xsd:string" use="required"/>
    <xsd:attribute name="BUILD_VERSION" type="xsd:string" use="required"/>
    <xsd:attribute name="CONFIG_CHECKSUM" type="xsd:string" use="required"/>
    <xsd:attribute name="UPDATE_COUNT" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:complexType name="COLUMN_DATA_TYPE">
    <xsd:attribute name="INDEX" type="xsd:string" use="required"/>
    <xsd:attribute name="OLD_VALUE" type="xsd:string" use="required"/>
    <xsd:attribute name="NEW_VALUE" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:simpleType name="YES_NO_TYPE">
    <xsd:restriction base="xsd:string">
      <xsd:enumeration value="YES"/>
      <xsd:enumeration value="NO"/>
    </xsd:restriction>
  </xsd:simpleType>
  <xsd:complexType name="COLUMN_DEF">
    <xsd:attribute name="COLUMN_INDEX" type="xsd:string" use="required"/>
    <xsd:attribute name="COLUMN_NAME" type="xsd:string" use="required"/>
    <xsd:attribute name="COLUMN_TYPE" type="xsd:string" use="required"/>
    <xsd:attribute name="COLUMN_UNIT" type="xsd:string" use="required"/>
    <xsd:attribute name="COLUMN_VERSION" type="xsd:string" use="required"/>
    <xsd:attribute name="COLUMN_VALID" type="YES_NO_TYPE" use="required"/>
    <xsd:attribute name="DATA_COUNT" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:complexType name="TABLE_DEF">
    <xsd:sequence>
      <xsd:element name="COLUMN_DEF" type="COLUMN_DEF" minOccurs="1" maxOccurs="unbounded"/>
    </xsd:sequence>
    <xsd:attribute name="TABLE_INDEX" type="xsd:string" use="required"/>
    <xsd:attribute name="TABLE_NAME" type="xsd:string" use="required"/>
    <xsd:attribute name="TABLE_ENUM" type="xsd:string" use="required"/>
    <xsd:attribute name="TABLE_VALID" type="YES_NO_TYPE" use="required"/>
    <xsd:attribute name="COLUMN_COUNT" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:complexType name="METADATA_DEF">
    <xsd:sequence>
      <xsd:element name="TABLE_DEF" type="TABLE_DEF" minOccurs="1" maxOccurs="unbounded"/>
    </xsd:sequence>
    <xsd:attribute name="TABLE_COUNT" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:complexType name="ROW_TYPE">
    <xsd:sequence>
      <xsd:element name="COLUMN" type="COLUMN_TYPE" minOccurs="1" maxOccurs="unbounded"/>
    </xsd:sequence>
    <xsd:attribute name="ROW_INDEX" type="xsd:string" use="required"/>
    <xsd:attribute name="ROW_NAME" type="xsd:string"/>
    <xsd:attribute name="CTX_INDEX" type="xsd:string"/>
    <xsd:attribute name="COLUMN_COUNT" type="xsd:string"/>
  </xsd:complexType>
  <xsd:complexType name="COLUMN_TYPE">
    <xsd:sequence>
      <xsd:element name="DATA" type="COLUMN_DATA_TYPE" minOccurs="1" maxOccurs="unbounded"/>
    </xsd:sequence>
    <xsd:attribute name="COLUMN_INDEX" type="xsd:string" use="required"/>
    <xsd:attribute name="DATA_COUNT" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:complexType name="TABLE_TYPE">
    <xsd:sequence>
      <xsd:element name="ROW" type="ROW_TYPE" minOccurs="1" maxOccurs="unbounded"/>
    </xsd:sequence>
    <xsd:attribute name="TABLE_INDEX" type="xsd:string" use="required"/>
    <xsd:attribute name="TABLE_ENUM" type="xsd:string" default=""/>
    <xsd:attribute name="CTX_COUNT" type="xsd:string" use="required"/>
    <xsd:attribute name="ROW_COUNT" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:simpleType name="EVENT_TYPE_TYPE">
    <xsd:restriction base="xsd:string">
      <xsd:enumeration value="SHUTDOWN"/>
      <xsd:enumeration value="CHECKPOINT"/>
    </xsd:restriction>
  </xsd:simpleType>
  <xsd:complexType name="EVENT_TYPE">
    <xsd:sequence>
      <xsd:element name="TABLE" type="TABLE_TYPE" minOccurs="1" maxOccurs="unbounded"/>
    </xsd:sequence>
    <xsd:attribute name="EVENT_TYPE" type="EVENT_TYPE_TYPE" use="required"/>
    <xsd:attribute name="EVENT_INDEX" type="xsd:string" use="required"/>
    <xsd:attribute name="EVENT_KEY" type="xsd:string" use="required"/>
    <xsd:attribute name="EVENT_TIMESTAMP" type="xsd:string" use="required"/>
    <xsd:attribute name="EVENT_VALID" type="YES_NO_TYPE" use="required"/>
    <xsd:attribute name="TABLE_COUNT" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:annotation>
    <xsd:documentation>prologue information</xsd:documentation>
  </xsd:annotation>
  <xsd:simpleType name="FEEDBACK_TYPE">
    <xsd:restriction base="xsd:string">
      <xsd:enumeration value="USE_FEEDBACK"/>
      <xsd:enumeration value="IGNORE_FEEDBACK"/>
      <xsd:enumeration value="CURRENT_FEEDBACK"/>
    </xsd:restriction>
  </xsd:simpleType>
  <xsd:complexType name="PROLOGUE_TYPE">
    <xsd:sequence>
      <xsd:element name="METADATA" type="METADATA_DEF" minOccurs="1" maxOccurs="1"/>
    </xsd:sequence>
    <xsd:attribute name="PRO_NAME" type="xsd:string" use="required"/>
    <xsd:attribute name="PRO_EPOCH" type="xsd:string" use="required"/>
    <xsd:attribute name="PRO_TIMESTAMP" type="xsd:string" use="required"/>
    <xsd:attribute name="PRO_CHECKPOINT_MINUTES" type="xsd:string" use="required"/>
    <xsd:attribute name="PRO_MINIMUM_RUNNING_MINUTES" type="xsd:string" use="required"/>
    <xsd:attribute name="PRO_RETENTION_COUNT" type="xsd:string" use="required"/>
    <xsd:attribute name="PRO_SEQUENCE" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:annotation>
    <xsd:documentation>epilogue information</xsd:documentation>
  </xsd:annotation>
  <xsd:complexType name="BODY_TYPE">
    <xsd:sequence>
      <xsd:element name="EVENT" type="EVENT_TYPE" minOccurs="1" maxOccurs="unbounded"/>
    </xsd:sequence>
    <xsd:attribute name="EVENT_COUNT" type="xsd:string" use="required"/>
  </xsd:complexType>
  <xsd:complexType name="EPILOGUE_TYPE">
    <xsd:attribute name="EPI_COUNT" type="xsd:string" use="required"/>
    <xsd:attribute name="EPI_ELAPSED" type="xsd:string" default="0"/>
    <xsd:attribute name="EPI_MEMSIZE" type="xsd:string" default="0"/>
    <xsd:attribute name="EPI_MEMUSAGE" type="xsd:string" default="0"/>
  </xsd:complexType>
</xsd:schema>
)";

// Invalidation protocol, version 1.0 (the URL format).
const char kInvalidationDtd[] = QV_HEAD R"(<!ELEMENT INVALIDATION (URL+)>
<!ELEMENT URL (VALIDITY, COOKIE*, HEADER*)>
<!ATTLIST URL
  EXP CDATA #REQUIRED
  PREFIX (YES|NO) "NO"
>
<!ELEMENT VALIDITY EMPTY>
<!ATTLIST VALIDITY
  LEVEL (0|1|2|3|4|5|6|7|8|9) "0"
  REFRESHTIME CDATA #IMPLIED
>
<!ELEMENT COOKIE EMPTY>
<!ATTLIST COOKIE
  NAME CDATA #REQUIRED
  VALUE CDATA #IMPLIED
  NONEXIST (YES|NO) "NO"
>
<!ELEMENT HEADER EMPTY>
<!ATTLIST HEADER
  NAME CDATA #REQUIRED
  VALUE CDATA #IMPLIED
>
)";

// Invalidation protocol, version 1.1 (the object format, the preview and
// the answer documents).
const char kMqsInvalidationDtd[] = QV_HEAD R"(<!ELEMENT INVALIDATION (SYSTEM?,OBJECT+)>
<!ATTLIST INVALIDATION
  VERSION CDATA #REQUIRED
>
<!ELEMENT SYSTEM (SYSTEMINFO+)>
<!ELEMENT SYSTEMINFO EMPTY>
<!ATTLIST SYSTEMINFO
  NAME CDATA #REQUIRED
  VALUE CDATA #IMPLIED
>
<!ELEMENT OBJECT ((BASICSELECTOR|ADVANCEDSELECTOR),ACTION,INFO?)>
<!ELEMENT BASICSELECTOR EMPTY>
<!ATTLIST BASICSELECTOR
  URI CDATA #REQUIRED
>
<!ELEMENT ADVANCEDSELECTOR (COOKIE|HEADER|OTHER)*>
<!ATTLIST ADVANCEDSELECTOR
  URIPREFIX CDATA #REQUIRED
  HOST CDATA #IMPLIED
  URIEXP CDATA #IMPLIED
  METHOD CDATA #IMPLIED
  BODYEXP CDATA #IMPLIED
>
<!ELEMENT COOKIE EMPTY>
<!ATTLIST COOKIE
  NAME CDATA #REQUIRED
  VALUE CDATA #IMPLIED
>
<!ELEMENT HEADER EMPTY>
<!ATTLIST HEADER
  NAME CDATA #REQUIRED
  VALUE CDATA #IMPLIED
>
<!ELEMENT OTHER EMPTY>
<!ATTLIST OTHER
  TYPE CDATA "SUBSTRING"
  NAME CDATA #REQUIRED
  VALUE CDATA #IMPLIED
>
<!ELEMENT ACTION EMPTY>
<!ATTLIST ACTION
  REMOVALTTL CDATA #IMPLIED
>
<!ELEMENT INVALIDATIONRESULT (SYSTEM?, OBJECTRESULT+)>
<!ATTLIST INVALIDATIONRESULT
  VERSION CDATA #IMPLIED
>
<!ELEMENT OBJECTRESULT ((BASICSELECTOR|ADVANCEDSELECTOR), RESULT, INFO?)>
<!ELEMENT RESULT EMPTY>
<!ATTLIST RESULT
  ID CDATA #REQUIRED
  STATUS CDATA #REQUIRED
  NUMINV CDATA #REQUIRED
>
<!ELEMENT INVALIDATIONRESULTDETAIL (SYSTEM?,INVALIDATIONRESULT*)>
<!ATTLIST INVALIDATIONRESULTDETAIL
  VERSION CDATA #REQUIRED
>
<!ELEMENT INVALIDATIONPREVIEW (SYSTEM?, (BASICSELECTOR|ADVANCEDSELECTOR))>
<!ATTLIST INVALIDATIONPREVIEW
  VERSION CDATA #REQUIRED
  STARTNUM CDATA #REQUIRED
  MAXNUM CDATA #REQUIRED
>
<!ELEMENT INVALIDATIONPREVIEWRESULT (SYSTEM?, SELECTEDURL*)>
<!ATTLIST INVALIDATIONPREVIEWRESULT
  VERSION CDATA #REQUIRED
  STATUS CDATA #REQUIRED
  STARTNUM CDATA #REQUIRED
  NUMURLS CDATA #REQUIRED
  TOTALNUMURLS CDATA #REQUIRED
>
<!ELEMENT SELECTEDURL EMPTY>
<!ATTLIST SELECTEDURL VALUE CDATA #REQUIRED>
<!ELEMENT INFO EMPTY>
<!ATTLIST INFO VALUE CDATA #REQUIRED>
)";

// The XML statistics protocol; the statistics documents of the default
// requests use the same grammar.
const char kMqstatsDtd[] = QV_HEAD R"(<!ELEMENT MQSTATS (GROUP*)>
<!ATTLIST MQSTATS
  DTD_VERSION CDATA #FIXED "1.0"
>
<!ELEMENT GROUP (PARAM*, ENTRY*, GROUP*)>
<!ATTLIST GROUP
  NAME CDATA #REQUIRED
>
<!ELEMENT PARAM EMPTY>
<!ATTLIST PARAM
  NAME CDATA #REQUIRED
  VALUE CDATA #REQUIRED
>
<!ELEMENT ENTRY EMPTY>
<!ATTLIST ENTRY
  NAME CDATA #REQUIRED
  VALUE CDATA #IMPLIED
>
)";

}  // namespace

// The configuration schema, assembled at build time from the configuration
// module's schema fragments (with the same response head).
extern const char XMLCfg_MarlpostXsd[];

const QuenvarInternalDTD QuenvarInternalDTDs[] = {
    {"marlpost.xsd", XMLCfg_MarlpostXsd},
    {"mqstatsrepos.xsd", kMqstatsReposXsd},
    {"invalidation.dtd", kInvalidationDtd},
    {"globalstats.dtd", kMqstatsDtd},
    {"mqstats.dtd", kMqstatsDtd},
    {"sitestats.dtd", kMqstatsDtd},
    {"healthstats.dtd", kMqstatsDtd},
    {"top100stats.dtd", kMqstatsDtd},
    {"MQSinvalidation.dtd", kMqsInvalidationDtd},
    {nullptr, nullptr},
};
