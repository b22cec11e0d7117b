#pragma once
// The serial component's settings, with the values a new component has.

#include <cstdint>

enum class TBaudRate {
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200
};
enum class TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum class TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum class TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum class TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum class TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };
// Handlers run on the window's thread, handed over from the watcher; no other
// way is offered.
enum class TSyncMethod { smThreadSync };

// The line events a component can watch, as a set of bits.
enum TComEvent : std::uint16_t {
  evRxChar = 1 << 0,
  evTxEmpty = 1 << 1,
  evRxFlag = 1 << 2,
  evRing = 1 << 3,
  evBreak = 1 << 4,
  evCTS = 1 << 5,
  evDSR = 1 << 6,
  evError = 1 << 7,
  evRLSD = 1 << 8,
  evRx80Full = 1 << 9,
};
using TComEvents = std::uint16_t;
inline constexpr TComEvents AllComEvents = 0x3FF;

struct TComParity {
  TParityBits Bits = TParityBits::prNone;
  bool Check = false;
  bool Replace = false;
  std::uint8_t ReplaceChar = 0x00;
};

struct TComFlowControl {
  bool OutCTSFlow = false;
  bool OutDSRFlow = false;
  TDTRFlowControl ControlDTR = TDTRFlowControl::dtrDisable;
  TRTSFlowControl ControlRTS = TRTSFlowControl::rtsDisable;
  bool XonXoffOut = false;
  bool XonXoffIn = false;
  bool DSRSensitivity = false;
  bool TxContinueOnXoff = false;
  std::uint8_t XonChar = 0x11;
  std::uint8_t XoffChar = 0x13;
};

struct TComTimeouts {
  std::uint32_t ReadInterval = 0xFFFFFFFF;  // with both read totals 0: return at once
  std::uint32_t ReadTotalMultiplier = 0;
  std::uint32_t ReadTotalConstant = 0;
  std::uint32_t WriteTotalMultiplier = 100;
  std::uint32_t WriteTotalConstant = 1000;
};

// Requested sizes of the driver's queues. Linux takes no such request: a
// terminal's buffers are the line discipline's 4,096 bytes each, and a UART's
// FIFO is fixed by the hardware. Sizes from 1 to that are granted.
struct TComBuffer {
  int InputSize = 1024;
  int OutputSize = 1024;
};
inline constexpr int TerminalBufferSize = 4096;
inline bool BufferSizesFit(const TComBuffer& buffer) {
  return buffer.InputSize >= 1 && buffer.InputSize <= TerminalBufferSize && buffer.OutputSize >= 1 &&
         buffer.OutputSize <= TerminalBufferSize;
}

// What shapes the line and the reading of bytes.
struct TComSettings {
  TBaudRate BaudRate = TBaudRate::br9600;
  TDataBits DataBits = TDataBits::dbEight;
  TStopBits StopBits = TStopBits::sbOneStopBit;
  TComParity Parity;
  TComFlowControl FlowControl;
  TComTimeouts Timeouts;
  bool DiscardNull = false;
};
