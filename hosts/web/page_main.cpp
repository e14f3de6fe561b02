// SPDX-License-Identifier: GPL-2.0-or-later
// The page's program: what the address asks for comes from the page itself.
#include "hosts/web/page.h"

int main() {
  return RunPage();
}
