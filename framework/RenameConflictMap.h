// What renaming an alias made experts do to other items: when an expert resolves a clash of
// aliases by changing the alias of another of its items, the map holds that other item's
// name for the expert. Keyed by the expert's programmatic name, ordered ignoring case (the
// order of every string key, zr::kel::StringBase::operator<); at most one entry per expert,
// a later entry replacing the value.
#ifndef ZR_FRAMEWORK_RENAMECONFLICTMAP_H
#define ZR_FRAMEWORK_RENAMECONFLICTMAP_H

#include <map>

#include "kel/StringBase.h"

using RenameConflictMap = std::map<zr::kel::WideString, zr::kel::WideString>;

#endif  // ZR_FRAMEWORK_RENAMECONFLICTMAP_H
