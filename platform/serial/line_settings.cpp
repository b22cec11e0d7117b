#include "platform/serial/line_settings.h"

namespace {

speed_t SpeedOf(TBaudRate rate) {
  switch (rate) {
    case TBaudRate::br110:
      return B110;
    case TBaudRate::br300:
      return B300;
    case TBaudRate::br600:
      return B600;
    case TBaudRate::br1200:
      return B1200;
    case TBaudRate::br2400:
      return B2400;
    case TBaudRate::br4800:
      return B4800;
    case TBaudRate::br9600:
      return B9600;
    case TBaudRate::br19200:
      return B19200;
    case TBaudRate::br38400:
      return B38400;
    case TBaudRate::br57600:
      return B57600;
    case TBaudRate::br115200:
      return B115200;
    case TBaudRate::br14400:
    case TBaudRate::br56000:
      break;  // no standard Linux rate
  }
  // B0 marks a rate to refuse. It must not reach cfsetospeed, where it means hanging up the line.
  return B0;
}

tcflag_t SizeOf(TDataBits bits) {
  switch (bits) {
    case TDataBits::dbFive:
      return CS5;
    case TDataBits::dbSix:
      return CS6;
    case TDataBits::dbSeven:
      return CS7;
    case TDataBits::dbEight:
      return CS8;
  }
  return CS8;
}

// Both cleared before the settings go in and compared afterwards: a control flag set below but
// absent here could linger from earlier attributes and go unchecked.
constexpr tcflag_t ControlBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CLOCAL | CREAD;
constexpr tcflag_t LocalBits = ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN;

}  // namespace

bool MakeLineSettings(const TComSettings& s, termios& t) {
  const TComFlowControl& flow = s.FlowControl;
  const speed_t speed = SpeedOf(s.BaudRate);
  // What a Linux terminal cannot do: byte replacement, dropping NULs, DSR
  // handshakes, one and a half stop bits, and DTR/RTS driven by the driver.
  if (speed == B0 || s.DiscardNull || s.Parity.Replace || flow.OutDSRFlow || flow.DSRSensitivity ||
      s.StopBits == TStopBits::sbOne5StopBits || flow.ControlDTR == TDTRFlowControl::dtrHandshake ||
      flow.ControlRTS == TRTSFlowControl::rtsToggle ||
      (flow.OutCTSFlow != (flow.ControlRTS == TRTSFlowControl::rtsHandshake))) {
    return false;
  }
  cfmakeraw(&t);  // no CR/NL mapping, no stripping, breaks and parity errors not marked
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | BRKINT | PARMRK | ISTRIP);
  // A break is no byte the device sent: without IGNBRK the driver queues a
  // 0x00 for it, which nothing could tell from data.
  t.c_iflag |= IGNBRK;
  if (s.Parity.Check) t.c_iflag |= INPCK;
  if (flow.XonXoffOut) t.c_iflag |= IXON;
  if (flow.XonXoffIn) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = flow.XonChar;
  t.c_cc[VSTOP] = flow.XoffChar;

  t.c_cflag &= ~ControlBits;
  t.c_cflag |= SizeOf(s.DataBits) | CREAD | CLOCAL;  // modem lines play no part in reading
  switch (s.Parity.Bits) {
    case TParityBits::prNone:
      break;
    case TParityBits::prOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case TParityBits::prEven:
      t.c_cflag |= PARENB;
      break;
    case TParityBits::prMark:
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case TParityBits::prSpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (s.StopBits == TStopBits::sbTwoStopBits) t.c_cflag |= CSTOPB;
  if (flow.OutCTSFlow) t.c_cflag |= CRTSCTS;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return true;
}

bool MakeReadTimeouts(const TComTimeouts& timeouts, termios& t) {
  // Only the non-waiting read has a terminal equivalent that never blocks the
  // window's thread.
  if (timeouts.ReadInterval != 0xFFFFFFFF || timeouts.ReadTotalMultiplier != 0 ||
      timeouts.ReadTotalConstant != 0) {
    return false;
  }
  // With both at zero, a read that finds nothing returns 0 bytes at once.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return true;
}

// The speed is compared through its getters because ControlBits masks it out of c_cflag.
bool LineSettingsTook(const termios& wanted, const termios& actual) {
  return (wanted.c_cflag & ControlBits) == (actual.c_cflag & ControlBits) && wanted.c_iflag == actual.c_iflag &&
         (wanted.c_lflag & LocalBits) == (actual.c_lflag & LocalBits) &&
         cfgetispeed(&wanted) == cfgetispeed(&actual) && cfgetospeed(&wanted) == cfgetospeed(&actual) &&
         wanted.c_cc[VMIN] == actual.c_cc[VMIN] && wanted.c_cc[VTIME] == actual.c_cc[VTIME];
}
