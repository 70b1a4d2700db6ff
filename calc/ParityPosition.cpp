#include "calc/ParityPosition.h"

#include "calc/FieldConversion.h"
#include "calc/Int32Arithmetic.h"

RaidParams ParseRaidParams(std::u16string_view kuai, std::u16string_view pan,
                           std::u16string_view jiaoyan, std::u16string_view kishi) {
    // Separate statements: the order of conversion decides which error the user sees.
    RaidParams params;
    params.kuai = ParseFieldInteger(kuai);
    params.pan = ParseFieldInteger(pan);
    params.jiaoyan = ParseFieldInteger(jiaoyan);
    params.kishi = ParseFieldInteger(kishi);
    return params;
}

namespace {

// Index of the unit holding jiaoyan within one cycle of pan units of the given length.
std::int32_t UnitInCycle(const RaidParams& params, std::int32_t unit) {
    const std::int32_t cycle = WrapMul(params.pan, unit);
    const std::int32_t offset = WrapSub(params.jiaoyan, params.kishi);
    const std::int32_t inCycle = Remainder(offset, cycle);
    return Quotient(inCycle, unit);
}

} // namespace

std::int32_t PutongRaidPosition(const RaidParams& params) {
    return UnitInCycle(params, params.kuai);
}

std::int32_t HpRaidPosition(const RaidParams& params) {
    return UnitInCycle(params, WrapMul(params.kuai, HpParityRun));
}
