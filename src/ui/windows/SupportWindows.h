#pragma once
// Registers the support, about, preferences and update windows with the window registry
// and installs the update's presenter. Called once from registerAllWindows().
void registerSupportWindows();
