/*
 * pelmo_export.h - the one export macro of libpelmo.so.  Everything else in the library
 * is hidden (-fvisibility=hidden); a declaration marked PELMO_EXPORT is part of the
 * library's external interface.
 */
#ifndef CIPHER_PELMO_EXPORT_H
#define CIPHER_PELMO_EXPORT_H

#define PELMO_EXPORT __attribute__((visibility("default")))

#endif /* CIPHER_PELMO_EXPORT_H */
