package COM.tvrl.pm;

/** The Java binding's object identifier, as the collections write it. */
public class qvId {
    public int DB = -5;
    public int OC = -5;
    public int page = -5;
    public int slot = -5;
    public int typeN = -5;
}
