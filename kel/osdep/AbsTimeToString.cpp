/*
 * Formats a time as text by building one strftime format from a date part and a time part, then
 * converting the time to calendar fields and running strftime over it. Fractional seconds, which
 * strftime lacks, are written into the format as literal digits beforehand. That step can also
 * move the time on by a second, so it has to come before the conversion to calendar fields.
 */
#include "kel/osdep/AbsTimeToString.h"

#include <clocale>
#include <cstdio>
#include <ctime>

#include "kel/Exception.h"

namespace zr {
namespace kel {
namespace osdep {

namespace {

constexpr const char* k_Stamp = "zr/kel/osdep/AbsTimeToString";
constexpr int32_t k_LocalTimeLine = 104;
constexpr int32_t k_UTCTimeLine = 143;
constexpr int32_t k_FractionDigitsLine = 558;
constexpr uint32_t k_MaxFractionDigits = 6;

// Mode 1 ".", mode 2 ",", any other mode the C library locale's decimal point.
const char* GetDecimalSeparator(int32_t mode) {
    if (mode == 1) return ".";
    if (mode == 2) return ",";
    // The pointer belongs to the C library and a later locale change may overwrite it, so it is
    // used at once and not kept.
    const lconv* conv = std::localeconv();
    return conv != nullptr && conv->decimal_point != nullptr ? conv->decimal_point : ".";
}

// Puts the separator and `digits` digits of t's fraction of a second after every "%S" or
// "%#S" of the time format. A fraction that rounds up to a whole second advances t instead
// and prints as zeros.
void ExpandFractionalSeconds(WideString& timeFormat, AbsTime& t, uint32_t digits, int32_t separatorMode) {
    double scale = 1.0;
    for (uint32_t i = 0; i < digits; ++i) scale *= 10.0;
    // Adding 0.5 makes the later cast to int round to nearest. With 3 digits, 0.0454 gives 45.9
    // and prints 045, while 0.9996 gives 1000.1, reaches the scale and carries into the seconds.
    double r = AbsTime::fractionalSeconds(t) * scale + 0.5;
    if (r >= scale) {
        t += AbsTime(1);
        r = 0.0;
    }
    const char* separator = GetDecimalSeparator(separatorMode);
    // Formatting happens twice: this builds the number format, such as ".%03d" for 3 digits, and
    // the next pair applies it to the value. In each pair the first call only measures, and the
    // extra 1 in the second is for the terminator.
    const int formatLength = std::snprintf(nullptr, 0, "%s%%0%dd", separator, static_cast<int>(digits));
    NarrowString format(static_cast<size_type>(formatLength), '\0');
    std::snprintf(format.begin(), formatLength + 1u, "%s%%0%dd", separator, static_cast<int>(digits));
    const int textLength = std::snprintf(nullptr, 0, format.c_str(), static_cast<int>(r));
    NarrowString text(static_cast<size_type>(textLength), '\0');
    std::snprintf(text.begin(), textLength + 1u, format.c_str(), static_cast<int>(r));
    const WideString fraction(text);

    for (size_type i = 0; i < timeFormat.length(); ++i) {
        if (timeFormat[i] != u'S') continue;
        const bool afterPercent = i >= 1 && timeFormat[i - 1] == u'%';
        const bool afterFlag = i >= 2 && timeFormat[i - 1] == u'#' && timeFormat[i - 2] == u'%';
        if (afterPercent || afterFlag) {
            timeFormat.replace(i + 1, 0, fraction);
            // Steps over the inserted text so that the scan resumes behind it.
            i += fraction.length();
        }
    }
}

int32_t ToTimeT(const AbsTime& t, bool wholeSeconds) {
    // Rounding to nearest suits output without a fraction. When a fraction is printed, the seconds
    // must be cut instead, or 12.7 would show as 13.7.
    return AbsTimeToInteger<int32_t>(t, kAbsTimeEpoch1970, kTimeUnitSeconds,
                                     wholeSeconds ? AbsTime::kRoundToNearest : AbsTime::kRoundTowardZero,
                                     nullptr);
}

}  // namespace

void TimeTToLocalDateTime(uint32_t time, tm& out) {
    const time_t host = static_cast<time_t>(time);
    // The reentrant form fills the caller's structure, not a static one shared between threads.
    if (::localtime_r(&host, &out) == nullptr)
        exception::Throw(exception::OutOfRange(), k_Stamp, k_LocalTimeLine);
}

void TimeTToUTCDateTime(uint32_t time, tm& out) {
    const time_t host = static_cast<time_t>(time);
    if (::gmtime_r(&host, &out) == nullptr) exception::Throw(exception::OutOfRange(), k_Stamp, k_UTCTimeLine);
}

void AbsTimeToLocalDateTime(tm& out, const AbsTime& t, bool wholeSeconds) {
    TimeTToLocalDateTime(static_cast<uint32_t>(ToTimeT(t, wholeSeconds)), out);
}

void AbsTimeToUTCDateTime(tm& out, const AbsTime& t, bool wholeSeconds) {
    TimeTToUTCDateTime(static_cast<uint32_t>(ToTimeT(t, wholeSeconds)), out);
    // Replaces the 0 that gmtime_r stores with -1, which in C means that daylight saving
    // information is not available.
    out.tm_isdst = -1;
}

WideString GetLocaleDateFormat() {
    // Changes the locale of the whole process, not just of this call, and the setting remains
    // afterwards.
    std::setlocale(LC_ALL, "");
    return WideString(u"%x");
}

WideString GetLocaleTimeFormat() {
    std::setlocale(LC_ALL, "");
    return WideString(u"%X");
}

void AbsTimeToString(WideString& out, const AbsTime& t, const char16_t* dateFormat,
                     const char16_t* timeFormat, uint32_t fractionDigits, int32_t local, int32_t timeFirst,
                     const char16_t* suffix, int32_t separatorMode) {
    if (fractionDigits > k_MaxFractionDigits) {
        exception::Throw(exception::InvalidArgument(), k_Stamp, k_FractionDigitsLine);
    }
    // The minimum value yields an empty text, but only after the digit count has been checked, so
    // a bad count throws here too.
    if (t == AbsTime::min) {
        out = WideString();
        return;
    }
    const WideString date = dateFormat != nullptr ? WideString(dateFormat) : GetLocaleDateFormat();
    WideString time = timeFormat != nullptr ? WideString(timeFormat) : GetLocaleTimeFormat();
    // The suffix joins the time format before fractions are expanded, so a "%S" inside it gets
    // them as well. An empty time format drops the suffix.
    if (suffix != nullptr && *suffix != 0 && !time.empty()) {
        time += u" ";
        time += suffix;
    }
    // A copy, because the carry from rounding may advance it while the caller's time stays
    // unchanged.
    AbsTime when(t);
    if (fractionDigits > 0 && !time.empty())
        ExpandFractionalSeconds(time, when, fractionDigits, separatorMode);

    const WideString& first = timeFirst != 0 ? time : date;
    const WideString& second = timeFirst != 0 ? date : time;
    WideString format(first);
    // The space goes in only between two non-empty parts, so a lone date or time has no stray
    // blank.
    if (!first.empty() && !second.empty()) format += u" ";
    format += second;

    tm parts{};
    if (local != 0) {
        AbsTimeToLocalDateTime(parts, when, fractionDigits == 0);
    } else {
        AbsTimeToUTCDateTime(parts, when, fractionDigits == 0);
    }

    // Both texts go through the locale. strftime answers 0 when the text does not fit; the
    // buffer then holds nothing usable.
    const NarrowString narrowFormat(format);
    char buffer[512];
    // An empty format skips strftime and gives length 0, the same result as a text that does not
    // fit in 511 characters plus the terminator.
    const size_t n = format.empty() ? 0 : std::strftime(buffer, sizeof buffer, narrowFormat.c_str(), &parts);
    out.assign(buffer, static_cast<size_type>(n));
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
