#ifndef STANDIN_CONFIG_H
#define STANDIN_CONFIG_H

// The settings of the stand-in download engine, read from the environment variable ZORVO_STANDIN at
// every InitializeBL. Syntax: settings separated by ';', each "name=value", blanks around either
// ignored; an unset or empty variable gives the defaults. Numbers are decimal.
//   devices=N      simulated devices, 1..64 (1)
//   pace=MS        pause before each report, 0..10000 milliseconds (5)
//   step=P         percent step of the progress reports, 1..100 (25)
//   hold=P         stop at the first progress report of P percent or more, 0..100, until TerminateBL
//                  (none)
//   bad=B/T        every state-5 report carries B bad blocks of T total blocks (0/1000)
//   images=N       ImageNum of the "CRCS" report (u32; only the first 32 pairs exist) (2)
//   init=R         the result of InitializeBL; anything but 1 starts nothing (1)
//   terminate=R,.. the results of the successive TerminateBL calls of a running download: 0 leaves it
//                  running, nonzero stops it; once the list is used up every call stops it (empty)
// An unknown name, a value out of range or a setting given twice is refused: InitializeBL prints the
// problem and returns 0.

#include <cstdint>
#include <string>
#include <vector>

struct StandinConfig
{
    unsigned int Devices = 1;
    unsigned int PaceMs = 5;
    unsigned int PercentStep = 25;
    int HoldPercent = -1;  // -1: no hold
    uint32_t BadBlocks = 0;
    uint32_t TotalBlocks = 1000;
    uint32_t ImageNum = 2;
    int InitResult = 1;
    std::vector<int> TerminateResults;
};

// Parses a ZORVO_STANDIN text (null as empty) into config, starting from the defaults. On false,
// strError names the setting at fault and config is unspecified.
bool ParseStandinConfig(const char* pszText, StandinConfig& config, std::string& strError);

#endif  // STANDIN_CONFIG_H
