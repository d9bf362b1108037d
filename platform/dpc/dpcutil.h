#pragma once
// Our device library: the ten operations the panel uses to reach an FPGA board.
// Devices come from a table file (see devicetable.h); each entry's uri picks a backend.
// Calls may come from several threads: each operation holds the library for its whole
// exchange with the board. Results are 32-bit truth values (0 false).
//
// Every erc may be null (the panel never reads it); any other null pointer gives
// false with ercNullArgument. Out-arguments other than erc are written only on success.
#include <cstdint>

using DpcBool = std::int32_t;
using DpcErc = std::int32_t;
using DpcHandle = std::uintptr_t;  // opaque; 0 is never a valid channel
using DpcTrid = std::uint16_t;

// A device name is at most 16 characters; name buffers hold 17 bytes with the NUL.
inline constexpr int kDpcNameCapacity = 17;
// Channels open at the same time; one more open fails with ercNoChannel.
inline constexpr int kDpcMaxChannels = 64;

enum DpcError : DpcErc {
  ercNoError = 0,
  ercTableUnreadable = 1,  // the device table file exists but cannot be read
  ercNotInitialized = 2,   // no table has been read yet, or the last read failed
  ercNoSuchDevice = 3,     // name or index not in the table
  ercBadUri = 4,           // unknown scheme or malformed uri
  ercInjectedFault = 5,    // a fault asked for by the uri
  ercBadHandle = 6,        // handle not open
  ercBadTransaction = 7,   // unknown transaction id
  ercNoChannel = 8,        // every channel slot in use
  ercNoWindow = 9,         // the selection window needs a running QApplication
  ercTableNotSaved = 10,   // the selection window could not write the table
  ercNullArgument = 11,
  ercBackend = 12,          // transport failure of a real backend
  ercChannelNotReady = 13,  // a transfer before the channel's transaction was waited for
  ercTooSlow = 14,          // the operation under way has spent its time for the board
  ercBadArgument = 15,      // a batch read's count or address order (library.h)
};

DpcBool DpcInit(DpcErc* erc);
std::int32_t DvmgGetDefaultDev(DpcErc* erc);
DpcBool DvmgGetDevName(std::int32_t index, char* name, DpcErc* erc);
DpcBool DvmgStartConfigureDevices(void* owner, DpcErc* erc);
DpcBool DpcOpenData(DpcHandle* handle, const char* name, DpcErc* erc, DpcTrid* trid);
DpcBool DpcWaitForTransaction(DpcHandle handle, DpcTrid trid, DpcErc* erc);
DpcBool DpcGetReg(DpcHandle handle, std::uint8_t address, std::uint8_t* value, DpcErc* erc,
                  DpcTrid* trid);
DpcBool DpcPutReg(DpcHandle handle, std::uint8_t address, std::uint8_t value, DpcErc* erc,
                  DpcTrid* trid);
DpcErc DpcGetFirstError(DpcHandle handle);
DpcBool DpcCloseData(DpcHandle handle, DpcErc* erc);
