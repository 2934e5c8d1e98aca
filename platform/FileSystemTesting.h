// Hooks of the file-system layer for tests only (never used by the module itself).
#ifndef ZR_PLATFORM_FILESYSTEMTESTING_H
#define ZR_PLATFORM_FILESYSTEMTESTING_H

namespace zr {
namespace platform {
namespace testing {

// Called with the host path just before every mkdir(2) of Mkdir (null: none). A test uses it
// to let "another process" create the directory between a caller's check and its mkdir.
using BeforeMkdirHook = void (*)(const char* hostPath);
void SetBeforeMkdirHook(BeforeMkdirHook hook);

}  // namespace testing
}  // namespace platform
}  // namespace zr

#endif  // ZR_PLATFORM_FILESYSTEMTESTING_H
