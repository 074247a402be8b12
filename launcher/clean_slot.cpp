// The clean slot: 34 bytes in read-only data that a packaging step may fill, in the
// file, with "QIR_CLEAN=" and a value behind the marker. It is read through a volatile
// object so that the compiler can settle nothing about it when the launcher is built.
#include "launcher/clean_slot.h"

// Marker, blank field, and the two NUL bytes: the literal's own and the one the array's
// size adds.
extern "C" __attribute__((used, section(".rdata$qir_clean_slot")))
const volatile char qir_clean_slot[clean_slot_size] = QIR_CLEAN_SLOT_UNFILLED;
