#include "control/handlers/connectmcumsg_tables.h"

void StoreMcuStatus(CMcuSession*, const CServMsg&) {}
void StoreMcuExtStatus(CMcuSession*, CServMsg&) {}
void StoreTemSchInfo(CMcuSession*, CServMsg&) {}
void HandOverGroupInfo(CMcuSession*, CServMsg&) {}
