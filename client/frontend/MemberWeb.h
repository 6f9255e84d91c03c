// The member-service pages' fetch over the client's one web request holder.
#pragma once

#include "CSelectServerStage.h"

class CWebRequestMemberWeb : public IMemberWeb {
public:
    bool Start(const std::string& strUrl) override;
    bool IsBusy() const override;
    std::string GetAnswer() const override;
};
