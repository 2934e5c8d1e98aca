/*
 * Converts time stamps between local calendar fields and four UTC words, carrying the unset state
 * both ways: six fields of -1 become four zero words and back. A kel exception during conversion
 * also yields unset.
 */
#include "property/CvqPropertyValue.h"

#include <time.h>

#include "kel/AbsTime.h"
#include "kel/Exception.h"
#include "kel/osdep/AbsTimeToString.h"
#include "kel/osdep/LocalDateTimeToAbsTime.h"

namespace {

const vqSysAttrTimestampUTC s_epochUTC = {{0, 0, 0, 0}};

bool IsUnset(const vqSysAttrTimestampUTC& t) {
    return t.Words[0] == 0 && t.Words[1] == 0 && t.Words[2] == 0 && t.Words[3] == 0;
}

}  // namespace

const vqSysAttrTimestampUTC& GetUTCTimestampEpoch() { return s_epochUTC; }

void TimestampToTimestampUTC(const vqSysAttrTimestamp* in, vqSysAttrTimestampUTC* out) {
    *out = s_epochUTC;
    // 1904 is the first year converted; for earlier ones the zeros stored above stand.
    if (in->Year <= 1903) return;  // also the unset calendar value
    tm local{};
    // tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
    local.tm_year = in->Year - 1900;
    local.tm_mon = in->Month - 1;
    local.tm_mday = in->Day;
    local.tm_hour = in->Hour;
    local.tm_min = in->Minute;
    local.tm_sec = in->Second;
    // The calendar form has no daylight saving field, so the state is passed as unknown.
    local.tm_isdst = -1;
    try {
        const zr::kel::AbsTime t = zr::kel::osdep::LocalDateTimeToAbsTime(local);
        if (t != zr::kel::AbsTime::min) t.GetWords(out->Words);
    } catch (const zr::kel::exception::Exception&) {
        *out = s_epochUTC;
    }
}

void TimestampUTCToTimestamp(const vqSysAttrTimestampUTC* in, vqSysAttrTimestamp* out) {
    *out = vqSysAttrTimestamp{-1, -1, -1, -1, -1, -1};
    // Zero words mean no time, so they must not reach the conversion as a date.
    if (IsUnset(*in)) return;
    const zr::kel::AbsTime t(in->Words[0], in->Words[1], in->Words[2], in->Words[3]);
    try {
        tm local{};
        zr::kel::osdep::AbsTimeToLocalDateTime(local, t, true);
        *out = vqSysAttrTimestamp{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                  local.tm_hour,        local.tm_min,     local.tm_sec};
    } catch (const zr::kel::exception::Exception&) {
        *out = vqSysAttrTimestamp{-1, -1, -1, -1, -1, -1};
    }
}
