package com.tvrl.pm;

/**
 * A persistor without the call-backs: cpp_compare has the wrong signature and
 * the other three are missing.
 */
public class qvScalableCollectionsPersistor {
    public int calls;

    public int cpp_compare(Object key, int element) {
        calls++;
        return 0;
    }
}
