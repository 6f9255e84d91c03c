// The first screen of the client: the server and channel list. For now the stage shows its
// background and handles what every stage handles; its list, buttons and entry rules follow.
#pragma once

#include "CStage.h"

class CSelectServerStage : public CStage {
public:
    CSelectServerStage();
    ~CSelectServerStage() override;

    const char* GetName() const override { return "SelectServerStage"; }
};
