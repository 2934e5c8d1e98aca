// The version strings of the module: nine "nZRVersion_<key>=<value>" texts and a null.
#include "vqSysFramework.h"

// Joins adjacent string literals into the module's version texts at compile time, so the exported
// function only returns a constant table.
#define ZR_VERSION_TEXT "1.0.0"
#define ZR_PRODUCT_NAME "ZROSTRA_FRAMEWORK"
#ifdef NDEBUG
#define ZR_BUILD_CONFIGURATION "release"
#else
#define ZR_BUILD_CONFIGURATION "debug"
#endif

namespace {

// The macros must stay string literals to be joined: InternalName becomes "ZROSTRA_FRAMEWORK
// 1.0.0".
const char* const nZRVersion_versionStringArray[] = {
    "nZRVersion_CompanyName=Orvantic",
    "nZRVersion_LegalCopyright=Copyright (c) Orvantic",
    "nZRVersion_ProductName=" ZR_PRODUCT_NAME,
    "nZRVersion_OriginalFilename=libzrostra.so",
    "nZRVersion_FileDescription=Configuration framework of the controller",
    "nZRVersion_ProductVersion=" ZR_VERSION_TEXT,
    "nZRVersion_FileVersion=" ZR_VERSION_TEXT,
    "nZRVersion_InternalName=" ZR_PRODUCT_NAME " " ZR_VERSION_TEXT,
    "nZRVersion_Comments=" __DATE__ " " __TIME__ ", " ZR_BUILD_CONFIGURATION,
    nullptr,
};

}  // namespace

// The table is static, so callers must not free it; without a count, they read up to the null.
ZRSYS_API const char* const* nZRVersion_ZROSTRA_FRAMEWORK_getVersionStringArray() {
    return nZRVersion_versionStringArray;
}
