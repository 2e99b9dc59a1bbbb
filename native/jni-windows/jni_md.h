/* Platform part of jni.h for the MinGW-w64 builds of the native libraries. 32-bit JNI calls
   native methods with the callee-cleans convention; 64-bit Windows has a single convention. */
#ifndef PITWARDEN_JNI_MD_H
#define PITWARDEN_JNI_MD_H

#include <stdint.h>

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#if defined(__i386__)
#define JNICALL __stdcall
#else
#define JNICALL
#endif

typedef int32_t jint;
typedef int64_t jlong;
typedef int8_t jbyte;

#endif
