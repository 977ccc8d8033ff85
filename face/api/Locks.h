#pragma once
// Library-wide locks of the face engine. They live as long as the library is
// loaded and belong to no object: every detector, aligner and recogniser
// object shares the same lock, so two objects still run one network at a time.
//
// Lock order: g_engineMutex first (when held), then at most one of the three
// module locks. All four are plain, non-recursive mutexes: no operation takes a
// lock it already holds. std::mutex is constant-initialised, so no other
// static object of the library can see one before it exists.
#include <mutex>

// The engine's configuration record and its list of held registration photos;
// taken by the configuration update and the registration operations.
extern std::mutex g_engineMutex;
// One face detection at a time (ScrfdFaceMoudle::DetectFaces).
extern std::mutex g_detectMutex;
// One five-point alignment at a time (FaceAlign::AlignFace).
extern std::mutex g_alignMutex;
// One feature extraction at a time (InsightFaceImpl::GetFaceFeature).
extern std::mutex g_recognizeMutex;
