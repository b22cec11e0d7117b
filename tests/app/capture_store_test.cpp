/*
 * Checks the address text and the capture store behind it. AppendCaptureByte puts a byte at index
 * CaptureCount and raises the count, which Label2 shows in hex, so the label names the place of
 * the next byte. The fixture creates the form for each test, because the assertions read the label
 * from Form1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/app_test.h"

// Four is a minimum, not a limit: 255 is padded to "00FF", while 65536, the count of a full store,
// takes a fifth digit.
TEST(AddressText, IsUpperCaseHexWithAtLeastFourDigits) {
  const struct {
    std::uint32_t count;
    const char* text;
  } cases[] = {{0, "0000"},     {1, "0001"},      {10, "000A"},       {255, "00FF"},           {256, "0100"},
               {65535, "FFFF"}, {65536, "10000"}, {0xABCDE, "ABCDE"}, {0xFFFFFFFF, "FFFFFFFF"}};
  for (const auto& c : cases) EXPECT_EQ(AddressText(c.count), c.text) << c.count;
}

class CaptureStoreTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    CreateMainForm();  // no serial port: the open fails and is reported
  }
  void Append(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) AppendCaptureByte(b);
  }
};

TEST_F(CaptureStoreTest, AppendStoresEachByteAndShowsTheNewAddress) {
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
  AppendCaptureByte(0x00);
  EXPECT_EQ(CaptureCount, 1u);
  EXPECT_EQ(Form1->Label2->Caption(), "0001");
  Append({1, 2, 3, 4, 5, 6, 7, 8, 0xFF});
  EXPECT_EQ(CaptureCount, 10u);
  EXPECT_EQ(Form1->Label2->Caption(), "000A");
  EXPECT_EQ(CaptureBuffer[0], 0x00);
  EXPECT_EQ(CaptureBuffer[9], 0xFF);
}

TEST_F(CaptureStoreTest, ResetEmptiesTheCaptureButLeavesTheArray) {
  Append({0x41, 0x42, 0x43});
  ResetCapture();
  EXPECT_EQ(CaptureCount, 0u);
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
  // Goes to index 0, over the 0x41, while 0x42 and 0x43 stay: a reset clears no bytes, so those
  // from CaptureCount on are stale.
  AppendCaptureByte(0x78);
  EXPECT_EQ(CaptureCount, 1u);
  EXPECT_EQ(Form1->Label2->Caption(), "0001");
  EXPECT_EQ(CaptureBuffer[0], 0x78);
  EXPECT_EQ(CaptureBuffer[1], 0x42);
  EXPECT_EQ(CaptureBuffer[2], 0x43);
  ResetCapture();
  ResetCapture();
  EXPECT_EQ(Form1->Label2->Caption(), "0000");
}

TEST_F(CaptureStoreTest, AFullStoreDropsFurtherBytes) {
  // Fills indices 0 to 65534, which leaves one slot; 0xEE then takes it, and 0x11 and 0x22 change
  // neither that byte nor the count.
  for (std::uint32_t i = 0; i < 65535; ++i) AppendCaptureByte(static_cast<std::uint8_t>(i));
  EXPECT_EQ(Form1->Label2->Caption(), "FFFF");
  AppendCaptureByte(0xEE);
  EXPECT_EQ(CaptureCount, 65536u);
  EXPECT_EQ(CaptureBuffer[65535], 0xEE);
  EXPECT_EQ(Form1->Label2->Caption(), "10000");
  AppendCaptureByte(0x11);
  AppendCaptureByte(0x22);
  EXPECT_EQ(CaptureCount, 65536u);
  EXPECT_EQ(CaptureBuffer[65535], 0xEE);
  EXPECT_EQ(Form1->Label2->Caption(), "10000");
}
