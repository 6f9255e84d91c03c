/*
 * Reads the whole field before cutting, so later reads stay aligned.
 */
#include "PacketReader.h"

#include "CChatStage.h"

std::string PacketReader::Str(std::size_t nMax) {
    std::string s = Str();
    CChatStage::CutText(s, nMax);
    return s;
}
