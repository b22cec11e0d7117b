#include <gtest/gtest.h>

#include <string>

#include "platform/forms/application_title.h"
#include "platform/forms/error_report.h"

// A full stop is added when the text is not empty and its last character's
// code is above that of "." (0x2E).
TEST(ReportText, AddsAFullStopAfterACharacterAboveTheFullStop) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"abc", "abc."},
      {"x)", "x)"},        // ")" 0x29
      {"ends.", "ends."},  // "." itself
      {"a!", "a!"},        // "!" 0x21
      {"a-", "a-"},        // "-" 0x2D, just below
      {"a/", "a/."},       // "/" 0x2F, just above
      {"1", "1."},
      {"a,", "a,"},                // "," 0x2C
      {"trailing ", "trailing "},  // a space 0x20
      {"line\n", "line\n"},        // a control character
      {"a:", "a:."},
      {"caf\xC3\xA9", "caf\xC3\xA9."},    // "é", U+00E9, in UTF-8
      {"\xE2\x80\xA6", "\xE2\x80\xA6."},  // "…", U+2026
      {"Unable to open com port (win error code: 2)", "Unable to open com port (win error code: 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportText(c.message), c.shown) << '"' << c.message << '"';
}

TEST(ApplicationTitleFromPath, DropsTheFolderCutsAtTheFirstDotAndLowersTheRest) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"/usr/bin/portgrab", "portgrab"},  // the first character stays as it is
      {"/opt/PORTGRAB", "Portgrab"},
      {"PortGrab.exe", "Portgrab"},
      {"/home/u/my.tools/CAPTURE.TOOL.bin", "Capture"},  // a dot in a folder plays no part
      {"/x/.hidden", ""},
      {"/x/a", "a"},
      {"/x/Z", "Z"},
      {"", ""},
      {"/x/", ""},
      {"relative/dir/Tool", "Tool"},
      {"/x/\xC3\x89"
       "COLE",
       "\xC3\x89"
       "cole"},  // "ÉCOLE": "É" kept, the rest lowered
      {"/x/\xC3\xA9"
       "COLE",
       "\xC3\xA9"
       "cole"},                                                                     // "éCOLE": "é" not raised
      {"/x/A\xC3\x84\xC3\x96", "A\xC3\xA4\xC3\xB6"},                                // "AÄÖ" gives "Aäö"
      {"/x/\xF0\x90\x90\x80\xF0\x90\x90\x80", "\xF0\x90\x90\x80\xF0\x90\x90\xA8"},  // "𐐀𐐀", beyond 16 bits
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationTitleFromPath(c.path), c.title) << '"' << c.path << '"';
}
