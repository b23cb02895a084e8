package com.tvrl.pm;

/**
 * The call-back class the collections call into, as the tests need it: it
 * records what each call-back receives and answers either a set value or the
 * identity order of the elements it is handed.
 */
public class qvScalableCollectionsPersistor {
    /** Name of the last call-back made. */
    public String lastMethod = "";
    /** Number of call-backs made. */
    public int calls;
    /** Key object of the last cpp_compare or cpp_hash. */
    public Object lastKey;
    /** First and second long argument of the last call-back that took them. */
    public long first;
    public long second;

    /** What every call-back answers while {@code ordering} is false. */
    public int answer;
    /** Answer comparisons by identity order (keys are Long elements) and hashes by element bits. */
    public boolean ordering;
    /** Throw from the next call-backs. */
    public boolean throwing;

    public int cpp_compare(Object key, long element) {
        enter("cpp_compare");
        lastKey = key;
        second = element;
        return ordering ? order(((Long) key).longValue(), element) : answer;
    }

    public int cpp_hash(Object key) {
        enter("cpp_hash");
        lastKey = key;
        return ordering ? (int) ((Long) key).longValue() : answer;
    }

    public int cpp_compare2(long other, long element) {
        enter("cpp_compare2");
        first = other;
        second = element;
        return ordering ? order(other, element) : answer;
    }

    public int cpp_hash2(long element) {
        enter("cpp_hash2");
        first = element;
        return ordering ? (int) element : answer;
    }

    private void enter(String method) {
        lastMethod = method;
        calls++;
        if (throwing) {
            throw new IllegalStateException(method + " failed on purpose");
        }
    }

    /** Negative when {@code element} sorts before {@code other}: DB, OC, page, slot, each unsigned. */
    static int order(long other, long element) {
        return Long.compareUnsigned(rank(element), rank(other));
    }

    /** The encoded element (DB in the low 16 bits) rearranged so that DB counts most. */
    static long rank(long e) {
        long db = e & 0xFFFF;
        long oc = (e >>> 16) & 0xFFFF;
        long page = (e >>> 32) & 0xFFFF;
        long slot = (e >>> 48) & 0xFFFF;
        return (db << 48) | (oc << 32) | (page << 16) | slot;
    }
}
