#include "CSelectServerStage.h"

CSelectServerStage::CSelectServerStage() = default;

CSelectServerStage::~CSelectServerStage() = default;
