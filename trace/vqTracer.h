// The call tracer: a process-wide set of statics that, once initialised from the diagnostics
// settings, writes text lines to a log file, to standard output and to standard error.
//
// A traced call builds a record on its stack (`vqTracerX` with an array of `vqTracerArg`) and
// hands it to `vqTracer::TraceRecord` when the trace mask asks for it; the record's text is
// "Func: ", the signature, " Args: ", then for each argument its name, "=", its value and a
// blank, or the name followed by "=(NULL) " when it has no value. Numbers are written under
// the C locale whatever the process's locale is.
#ifndef ZR_TRACE_VQTRACER_H
#define ZR_TRACE_VQTRACER_H

#include <cstdint>
#include <sstream>
#include <type_traits>

#include "kel/StringBase.h"

namespace Halden {

// A source of narrow text.
class IStringObjectA {
public:
    // Fills `buffer` (of `size` bytes) with the text, cut to size - 1 characters and ended by a
    // NUL, and returns it.
    virtual char* GetStringContentsA(char* buffer, unsigned size) const = 0;

protected:
    IStringObjectA() = default;
    ~IStringObjectA() = default;
};

}  // namespace Halden

struct vqTracerArg;

// Writes one argument of a record into the record's text.
using vqTracerFormatter = void (*)(std::ostringstream& out, const vqTracerArg& arg);

// One argument of a traced call: its name, a pointer to its value (null when it has none) and
// the formatter for the value's type (`&vqTracerStringContents<T>`).
struct vqTracerArg {
    const char* name;
    const void* value;
    vqTracerFormatter formatter;
};

// The tracer's statics and its operations; the base of the records.
class vqTracer : public Halden::IStringObjectA {
protected:
    vqTracer() = default;
    ~vqTracer() = default;
};

// A traced-call record: the kind character ('>' entry, '<' exit), the category (0x10, the
// mask bit of call records), the function's full signature and its arguments, in order.
// Built on the caller's stack; it borrows the signature and the argument array.
class vqTracerX : public vqTracer {
public:
    static constexpr uint32_t k_callCategory = 0x10;

    vqTracerX(char kind, const char* signature, const vqTracerArg* args, unsigned count)
        : kind_(static_cast<unsigned char>(kind)),
          category_(k_callCategory),
          signature_(signature),
          count_(args == nullptr ? 0 : count),
          args_(args) {}
    template <unsigned N>
    vqTracerX(char kind, const char* signature, const vqTracerArg (&args)[N])
        : vqTracerX(kind, signature, args, N) {}
    ~vqTracerX() = default;

    // The record's text (see the file comment), cut to size - 1 characters. Throws what the
    // text's formatting throws (std::bad_alloc, a failed text conversion).
    char* GetStringContentsA(char* buffer, unsigned size) const override;

    char kind() const { return static_cast<char>(kind_); }
    uint32_t category() const { return category_; }

private:
    uint32_t kind_;
    uint32_t category_;
    const char* signature_;
    unsigned count_;
    const vqTracerArg* args_;
};

// How a value of each argument type reads in a record.
template <class T, class Enable = void>
struct vqTracerValue;

// Signed and unsigned 32-bit numbers (also BOOL, LONG, DWORD and HRESULT): decimal.
template <>
struct vqTracerValue<int32_t> {
    static void Write(std::ostringstream& out, int32_t v) { out << v; }
};
template <>
struct vqTracerValue<uint32_t> {
    static void Write(std::ostringstream& out, uint32_t v) { out << v; }
};

// Enumerations: their value as a decimal int.
template <class T>
struct vqTracerValue<T, std::enable_if_t<std::is_enum<T>::value>> {
    static void Write(std::ostringstream& out, T v) { out << static_cast<int>(v); }
};

// Pointers (void*, interface and output pointers, functions) other than texts: the stream's
// pointer insertion.
template <class P>
struct vqTracerValue<P*, std::enable_if_t<!std::is_same<std::remove_cv_t<P>, char16_t>::value>> {
    static void Write(std::ostringstream& out, P* v) {
        if constexpr (std::is_function<P>::value) {
            out << reinterpret_cast<const void*>(v);
        } else {
            out << static_cast<const void*>(v);
        }
    }
};

// Texts: narrowed through the locale; a null text reads (NULL).
template <>
struct vqTracerValue<const char16_t*> {
    static void Write(std::ostringstream& out, const char16_t* v);
};
template <>
struct vqTracerValue<char16_t*> {
    static void Write(std::ostringstream& out, char16_t* v) { vqTracerValue<const char16_t*>::Write(out, v); }
};

// The argument "plugin" of a traced expert call: the expert's record, read by its
// programmatic name, or by the file-name part of its module path while that name is empty
// (both narrowed through the locale). A null member reads as an empty text.
struct ExpertName {
    const zr::kel::WideString* programmaticName;
    const zr::kel::WideString* modulePath;
};
template <>
struct vqTracerValue<ExpertName> {
    static void Write(std::ostringstream& out, const ExpertName& v);
};

// Writes "name" and then "=(NULL) " for an argument without a value; the formatters' common
// part.
bool vqTracerWriteName(std::ostringstream& out, const vqTracerArg& arg);

// The formatter of an argument whose value is a T: name, "=", the value's text, " ".
template <class T>
void vqTracerStringContents(std::ostringstream& out, const vqTracerArg& arg) {
    if (!vqTracerWriteName(out, arg)) return;
    out << '=';
    vqTracerValue<T>::Write(out, *static_cast<const T*>(arg.value));
    out << ' ';
}

#endif  // ZR_TRACE_VQTRACER_H
