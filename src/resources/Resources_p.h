// Private to the resources: what one of its files registers for another.
#pragma once

void RegisterUiMenus();  // Menu.cpp: menu 128 and its accelerators
