package com.tvrl.pm;

import java.util.HashMap;

/**
 * The persistor of the collection tests, written as a Java binding would
 * write one. A key stands for a stored element and is compared with stored
 * elements in the order the collection itself keeps:
 * <ul>
 * <li>identity mode ({@code byNumber} false): the key is a Long holding the
 * element's encoded identifier; elements are ordered by DB, OC, page and
 * slot, each unsigned, and hashed as the collections hash identifiers;</li>
 * <li>number mode: the key is an Integer, the number the test gave the
 * element with {@link #number}; elements are ordered by their numbers and
 * hashed from them, as the test's comparator does.</li>
 * </ul>
 * A key of another class is refused (ClassCastException). Any call-back can
 * be made to throw: the one whose count (from 0, see {@link #calls}) equals
 * {@code throwAt}.
 */
public class qvScalableCollectionsPersistor {
    /** Number mode instead of identity mode. */
    public boolean byNumber;
    /** Number mode: 0 for a well-spread hash, otherwise only this many distinct hashes. */
    public int groups;
    /** Call-backs made since the count was last reset. */
    public int calls;
    /** The call-back (counted as {@code calls}) that throws; -1: none. */
    public int throwAt = -1;

    private final HashMap<Long, Integer> numbers = new HashMap<>();

    /** Gives the element with the encoded identifier {@code element} its number. */
    public void number(long element, int n) {
        numbers.put(element, n);
    }

    public int cpp_compare(Object key, long element) {
        enter();
        if (byNumber) {
            return Integer.compare(numberOf(element), (Integer) key);
        }
        return Long.compareUnsigned(rank(element), rank((Long) key));
    }

    public int cpp_hash(Object key) {
        enter();
        return byNumber ? numberHash((Integer) key) : identityHash((Long) key);
    }

    public int cpp_compare2(long other, long element) {
        enter();
        if (byNumber) {
            return Integer.compare(numberOf(element), numberOf(other));
        }
        return Long.compareUnsigned(rank(element), rank(other));
    }

    public int cpp_hash2(long element) {
        enter();
        return byNumber ? numberHash(numberOf(element)) : identityHash(element);
    }

    private void enter() {
        if (calls++ == throwAt) {
            throw new IllegalStateException("call-back " + throwAt + " fails on purpose");
        }
    }

    private int numberOf(long element) {
        Integer n = numbers.get(element);
        if (n == null) {
            throw new IllegalStateException("no number for element " + Long.toHexString(element));
        }
        return n;
    }

    private int numberHash(int n) {
        return (groups == 0 ? n : n % groups) * 0x9E3779B1;
    }

    /** The encoded element (DB in the low 16 bits) rearranged so that DB counts most. */
    private static long rank(long e) {
        long db = e & 0xFFFF;
        long oc = (e >>> 16) & 0xFFFF;
        long page = (e >>> 32) & 0xFFFF;
        long slot = (e >>> 48) & 0xFFFF;
        return (db << 48) | (oc << 32) | (page << 16) | slot;
    }

    /** The collections' identity hash: ((page << 20) | ((slot & 0x7F) << 13) | ((OC & 0x7F) << 6)) + DB. */
    private static int identityHash(long e) {
        int db = (int) (e & 0xFFFF);
        int oc = (int) ((e >>> 16) & 0xFFFF);
        int page = (int) ((e >>> 32) & 0xFFFF);
        int slot = (int) ((e >>> 48) & 0xFFFF);
        return ((page << 20) | ((slot & 0x7F) << 13) | ((oc & 0x7F) << 6)) + db;
    }
}
