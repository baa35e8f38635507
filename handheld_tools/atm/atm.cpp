/*
 * Carries requests to three device drivers as single control calls on a handle that the caller has
 * opened and owns. Commands and the laser requests drop the outcome, while queries report it as a
 * bool and write their output only on success. A null handle is accepted throughout, so a caller
 * need not check whether its device opened.
 */
#include "handheld_tools/atm/atm.h"

#include <cstring>

namespace atm {

// The kind tells whether a code goes through AtmCommand or AtmQuery. It does not follow from the
// name: the two measurement codes are sent as queries.
const AtmCode kAtmCodes[12] = {
    {ATM_GET_CONTRAST, "ATM_GET_CONTRAST", AtmKind::Query},
    {ATM_SET_CONTRAST, "ATM_SET_CONTRAST", AtmKind::Command},
    {ATM_LASER_CONTINUOUS, "ATM_LASER_CONTINUOUS", AtmKind::Command},
    {ATM_LASER_1HZ, "ATM_LASER_1HZ", AtmKind::Command},
    {ATM_LASER_OFF, "ATM_LASER_OFF", AtmKind::Command},
    {ATM_MEASURE_ON, "ATM_MEASURE_ON", AtmKind::Query},
    {ATM_MEASURE_OFF, "ATM_MEASURE_OFF", AtmKind::Query},
    {ATM_LASER_2HZ, "ATM_LASER_2HZ", AtmKind::Command},
    {ATM_GET_TEMP_DEPENDENCE, "ATM_GET_TEMP_DEPENDENCE", AtmKind::Query},
    {ATM_SET_TEMP_DEPENDENCE, "ATM_SET_TEMP_DEPENDENCE", AtmKind::Command},
    {ATM_KEY_BEEP_ON, "ATM_KEY_BEEP_ON", AtmKind::Command},
    {ATM_KEY_BEEP_OFF, "ATM_KEY_BEEP_OFF", AtmKind::Command},
};

// The error code is dropped; a caller learns of a failure only from the null handle.
Handle OpenDevice(const char* name) {
    int err = 0;
    return plat::OpenDevice(name, err);
}

void AtmCommand(plat::StreamDevice* h, uint8_t command, uint8_t argument) {
    if (!h)
        return;
    const uint8_t request[3] = {command, argument, 0};
    uint8_t reply[3] = {};
    size_t returned = 0;
    int err = 0;
    h->Control(IOCTL_ATM_COMMAND, request, sizeof request, reply, sizeof reply, returned, err);
}

bool AtmQuery(plat::StreamDevice* h, uint8_t command, uint8_t& value) {
    if (!h)
        return false;
    const uint8_t request[3] = {command, 0, 0};
    uint8_t reply[3] = {};
    size_t returned = 0;
    int err = 0;
    if (!h->Control(IOCTL_ATM_QUERY, request, sizeof request, reply, sizeof reply, returned, err))
        return false;
    value = reply[1];
    return true;
}

bool PmrGetLevel(plat::StreamDevice* h, int32_t& level) {
    if (!h)
        return false;
    uint8_t out[4] = {};
    size_t returned = 0;
    int err = 0;
    // An answer shorter than four bytes counts as a failure, so a partly filled level is never
    // handed out.
    if (!h->Control(IOCTL_PMR_GET_LEVEL, nullptr, 0, out, sizeof out, returned, err) || returned < sizeof out)
        return false;
    std::memcpy(&level, out, sizeof level);
    return true;
}

void PmrSetLevel(plat::StreamDevice* h, int32_t level) {
    if (!h)
        return;
    size_t returned = 0;
    int err = 0;
    h->Control(IOCTL_PMR_SET_LEVEL, &level, sizeof level, nullptr, 0, returned, err);
}

void RdlRequest(plat::StreamDevice* h, uint32_t code) {
    if (!h)
        return;
    size_t returned = 0;
    int err = 0;
    h->Control(code, nullptr, 0, nullptr, 0, returned, err);
}

} // namespace atm
