// The puzzle game's links to the front end's services: effect sounds and the music through the
// sound manager, a board's slot decoration state through the play manager, the message box
// without a title through the platform.
#pragma once

#include <cstdint>

// Fills in VyGameLink's PlaySound, ResumeMusic, GetSlotDecoState and ShowMessageBox.
void InstallGameLinks();

// The slot decoration state of the play manager's board of a room slot (0 without a play
// manager). A slot outside 0 to 5 first shows its number in a message box, then reads as 0.
std::int32_t CheckSlotDecoState(std::int32_t nSlot);
