#pragma once

// Registers the painted items of the interface in the module "CustomWidgets" 1.0 and makes the interface's and
// the artwork's resources available; safe to call more than once.
void registerQuickItems();
