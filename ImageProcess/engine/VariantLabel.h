#ifndef VARIANTLABEL_H
#define VARIANTLABEL_H

#include <cstdint>
#include <string>

// nHalves / 2 with one decimal, "7.5" for 15: integer arithmetic, so a host's locale never turns
// the point of a file name into a comma.
std::string HalvesText(uint32_t nHalves);

#endif // VARIANTLABEL_H
