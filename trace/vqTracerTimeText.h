// The local time of the trace's thread-and-time lines, "yyyymmdd hhmmss.mmm".
#ifndef ZR_TRACE_VQTRACERTIMETEXT_H
#define ZR_TRACE_VQTRACERTIMETEXT_H

#include <cstddef>

#include "kel/AbsTime.h"
#include "kel/StringBase.h"

// The text AbsTimeToString gives a time with the date format "%Y%m%d", the time format
// "%H%M%S", three fraction digits after ".", in local time. The calendar part changes once a
// second and costs far more than a line's other work, so the text of the last whole second is
// kept and only the milliseconds are put in: the fraction times 1000 plus one half, truncated,
// where a count that reaches 1000 moves on to the next second with 000. Not safe for
// concurrent use (the tracer uses it under its mutex).
class vqTracerTimeText {
public:
    // Writes the text of t into out (cut to size - 1 characters, NUL-terminated) and returns
    // its length. Throws what AbsTimeToString throws.
    size_t format(const zr::kel::AbsTime& t, char* out, size_t size);

private:
    bool valid_ = false;  // text_ is that of second_ and ends in ".000"
    zr::kel::AbsTime second_{0u};
    zr::kel::NarrowString text_;
};

#endif  // ZR_TRACE_VQTRACERTIMETEXT_H
