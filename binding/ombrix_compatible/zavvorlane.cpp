// The factories of the compatibility classes.
#include "binding/ombrix_compatible/zavvorlane.h"

#include "binding/ombrix_compatible/zavvorlaneimpl.h"

CZavMediaSnd* CZavMediaSnd::GetMediaSnd() { return new CZavMediaSndImpl; }

// Deleting a null pointer does nothing, so a null sender needs no check here.
void CZavMediaSnd::PutMediaSnd(CZavMediaSnd* pCZavMediaSnd) { delete pCZavMediaSnd; }

CZavMediaRcv* CZavMediaRcv::GetMediaRcv() { return new CZavMediaRcvImpl; }

// Reception is stopped before deletion; a null receiver returns at once.
void CZavMediaRcv::PutMediaRcv(CZavMediaRcv* pCZavMediaRcv) {
    if (!pCZavMediaRcv) return;
    pCZavMediaRcv->StopRcv();
    delete pCZavMediaRcv;
}
