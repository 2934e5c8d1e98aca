// The system's own attribute tags (0x01 in the top byte). A tag's upper 20 bits name the
// attribute and its low 12 bits are an array index: element i of an array attribute is its
// tag plus i. The comment gives the attribute type each tag must hold.
#ifndef ZROSTRA_VQSYSATTRIBUTETAGS_H
#define ZROSTRA_VQSYSATTRIBUTETAGS_H

#include "vqSysPropertyBag.h"

constexpr vqSysAttributeTagID vqSysAttrTag_ItemURI = 0x01000000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_HasBusAddress = 0x01001000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_BusKind = 0x01002000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_VendorNumber = 0x01003000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_VendorName = 0x01004000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_ModelNumber = 0x01005000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_ModelName = 0x01006000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_String007 = 0x01007000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Bool008 = 0x01008000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_ExcludeFromMatching = 0x01009000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_ConnectsToBusName = 0x0100A000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Int00B = 0x0100B000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_Int00C = 0x0100C000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_MergeConflictTag = 0x0100D000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_Bool010 = 0x01010000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_Timestamp011 = 0x01011000u;  // Timestamp
constexpr vqSysAttributeTagID vqSysAttrTag_Double012 = 0x01012000u;  // Double
constexpr vqSysAttributeTagID vqSysAttrTag_Bool014 = 0x01014000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_Timestamp015 = 0x01015000u;  // Timestamp
constexpr vqSysAttributeTagID vqSysAttrTag_Double016 = 0x01016000u;  // Double
constexpr vqSysAttributeTagID vqSysAttrTag_Timestamp017 = 0x01017000u;  // Timestamp
constexpr vqSysAttributeTagID vqSysAttrTag_UInt018 = 0x01018000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_UInt019 = 0x01019000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_UInt01A = 0x0101A000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_UInt01B = 0x0101B000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_NumberOfDrivers = 0x0101C000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_DriverItemId0 = 0x0101D000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_DriverExpertName0 = 0x0101E000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_DriverUserAlias0 = 0x0101F000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Bool020 = 0x01020000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_DriverItemGuid0 = 0x01022000u;  // GUID
constexpr vqSysAttributeTagID vqSysAttrTag_Int024 = 0x01024000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_String025 = 0x01025000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_ProvidesBusKind = 0x01026000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_ProvidesBusName = 0x01027000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_ProvidesBus = 0x01028000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_DriverPrecedence0 = 0x0102A000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_Int02B = 0x0102B000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_String02C = 0x0102C000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_String02D = 0x0102D000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Double02E = 0x0102E000u;  // Double
constexpr vqSysAttributeTagID vqSysAttrTag_String02F = 0x0102F000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Int030 = 0x01030000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_Int031 = 0x01031000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_Int032 = 0x01032000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_String033 = 0x01033000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Bool034 = 0x01034000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_Int035 = 0x01035000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_Int036 = 0x01036000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_DriverVersion0 = 0x01037000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_Bool038 = 0x01038000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_NumberOfServices = 0x01039000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_ServiceType0 = 0x0103A000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_Int03B = 0x0103B000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_String03C = 0x0103C000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_String03D = 0x0103D000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_UInt03E = 0x0103E000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_Int03F = 0x0103F000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_UInt040 = 0x01040000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_Int041 = 0x01041000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_UInt042 = 0x01042000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_String043 = 0x01043000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_UInt044 = 0x01044000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_String045 = 0x01045000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Int046 = 0x01046000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_UInt047 = 0x01047000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_Int048 = 0x01048000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_String049 = 0x01049000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Timestamp051 = 0x01051000u;  // Timestamp
constexpr vqSysAttributeTagID vqSysAttrTag_Bool052 = 0x01052000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_String053 = 0x01053000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_DriverFlag0 = 0x01054000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_Bool055 = 0x01055000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_Bool056 = 0x01056000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_Tag059 = 0x01059000u;  // not fixed
constexpr vqSysAttributeTagID vqSysAttrTag_Tag05A = 0x0105A000u;  // not fixed
constexpr vqSysAttributeTagID vqSysAttrTag_Int069 = 0x01069000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_Bool06B = 0x0106B000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_String06D = 0x0106D000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_String06E = 0x0106E000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Bool072 = 0x01072000u;  // Boolean
constexpr vqSysAttributeTagID vqSysAttrTag_UInt073 = 0x01073000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_String074 = 0x01074000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_String075 = 0x01075000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_Int076 = 0x01076000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_Int078 = 0x01078000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_Int079 = 0x01079000u;  // Integer
constexpr vqSysAttributeTagID vqSysAttrTag_UInt07A = 0x0107A000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_UInt085 = 0x01085000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_UInt086 = 0x01086000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_String0A0 = 0x010A0000u;  // String
constexpr vqSysAttributeTagID vqSysAttrTag_UInt0A1 = 0x010A1000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_UInt0A2 = 0x010A2000u;  // UnsignedInteger
constexpr vqSysAttributeTagID vqSysAttrTag_UInt0A3 = 0x010A3000u;  // UnsignedInteger

// The last array index of an attribute.
constexpr vqSysAttributeTagID vqSysAttrTag_MaxArrayIndex = 0xFFFu;

#endif  // ZROSTRA_VQSYSATTRIBUTETAGS_H
