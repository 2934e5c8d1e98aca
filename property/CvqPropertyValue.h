// The value cells of a property bag, one class per attribute type, and the two forms of a
// point in time.
#ifndef ZR_PROPERTY_CVQPROPERTYVALUE_H
#define ZR_PROPERTY_CVQPROPERTYVALUE_H

#include <utility>

#include "com/CzrBStr.h"
#include "vqSysPropertyBag.h"

class CvqPropertyValue {
public:
    explicit CvqPropertyValue(vqSysAttributeType type) : type_(type) {}
    virtual ~CvqPropertyValue() = default;
    CvqPropertyValue(const CvqPropertyValue&) = delete;
    CvqPropertyValue& operator=(const CvqPropertyValue&) = delete;

    vqSysAttributeType GetType() const { return type_; }

private:
    vqSysAttributeType type_;
};

// The attribute type of each cell class; a cell is constructed only with its own type, so a
// cell's class and its type field always agree.
template <class T>
struct CvqPropertyTypeOf;
template <>
struct CvqPropertyTypeOf<bool> {
    static constexpr vqSysAttributeType value = vqSysAttrType_Boolean;
};
template <>
struct CvqPropertyTypeOf<LONG> {
    static constexpr vqSysAttributeType value = vqSysAttrType_Integer;
};
template <>
struct CvqPropertyTypeOf<DWORD> {
    static constexpr vqSysAttributeType value = vqSysAttrType_UnsignedInteger;
};
template <>
struct CvqPropertyTypeOf<double> {
    static constexpr vqSysAttributeType value = vqSysAttrType_Double;
};
template <>
struct CvqPropertyTypeOf<GUID> {
    static constexpr vqSysAttributeType value = vqSysAttrType_GUID;
};
template <>
struct CvqPropertyTypeOf<CzrBStr> {
    static constexpr vqSysAttributeType value = vqSysAttrType_String;
};
template <>
struct CvqPropertyTypeOf<vqSysAttrTimestampUTC> {
    static constexpr vqSysAttributeType value = vqSysAttrType_Timestamp;
};

template <class T>
class CvqTemplatePropertyValue : public CvqPropertyValue {
public:
    static constexpr vqSysAttributeType k_type = CvqPropertyTypeOf<T>::value;

    explicit CvqTemplatePropertyValue(T value) : CvqPropertyValue(k_type), value_(std::move(value)) {}

    void SetValue(T value) { value_ = std::move(value); }
    const T& GetValue() const { return value_; }

    // The checked down-conversion of typed access: null when the cell holds another type.
    static CvqTemplatePropertyValue* From(CvqPropertyValue* cell) {
        return cell->GetType() == k_type ? static_cast<CvqTemplatePropertyValue*>(cell) : nullptr;
    }

private:
    T value_;
};

// The all-zero UTC value: no time set.
const vqSysAttrTimestampUTC& GetUTCTimestampEpoch();

// Calendar form (local time) to UTC form; a value that cannot be converted gives the unset
// UTC value.
void TimestampToTimestampUTC(const vqSysAttrTimestamp* in, vqSysAttrTimestampUTC* out);
// UTC form to calendar form (local time, nearest second); a value that cannot be broken down
// gives the unset calendar value.
void TimestampUTCToTimestamp(const vqSysAttrTimestampUTC* in, vqSysAttrTimestamp* out);

#endif  // ZR_PROPERTY_CVQPROPERTYVALUE_H
