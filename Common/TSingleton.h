// One-instance bases: the constructor records the object, the destructor forgets it. The owner
// (as a rule the application's Init and Exit) creates and deletes the object; code that may run
// before it exists or after it is gone tests GetInstance() for null.
#pragma once

template <class T>
class TSingleton {
public:
    TSingleton() { s_pSelf = this; }
    TSingleton(const TSingleton&) = delete;
    TSingleton& operator=(const TSingleton&) = delete;
    virtual ~TSingleton() {
        if (s_pSelf == this) s_pSelf = nullptr;
    }

    static T* GetInstance() { return static_cast<T*>(s_pSelf); }

private:
    // Kept as the base pointer: the cast to T is valid only once T is constructed.
    static inline TSingleton* s_pSelf = nullptr;
};

template <class T>
class D2Singleton {
public:
    D2Singleton() { s_pSelf = this; }
    D2Singleton(const D2Singleton&) = delete;
    D2Singleton& operator=(const D2Singleton&) = delete;
    virtual ~D2Singleton() {
        if (s_pSelf == this) s_pSelf = nullptr;
    }

    static T* GetInstance() { return static_cast<T*>(s_pSelf); }

private:
    static inline D2Singleton* s_pSelf = nullptr;
};
