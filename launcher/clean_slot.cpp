// The clean slot: 34 bytes in read-only data that a packaging step may fill, in the
// file, with "QIR_CLEAN=" and a value behind the marker. It is read through a volatile
// object so that the compiler can settle nothing about it when the launcher is built.
#include "launcher/clean_slot.h"

// 17-byte marker, 15 blanks, and the two NUL bytes the array's size adds.
extern "C" __attribute__((used, section(".rdata$qir_clean_slot")))
const volatile char qir_clean_slot[clean_slot_size] = "__ENV_QIR_CLEAN__               ";
static_assert(sizeof("__ENV_QIR_CLEAN__               ") == 33);
