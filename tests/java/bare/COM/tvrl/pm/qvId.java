package COM.tvrl.pm;

/** An identifier class without the "typeN" field. */
public class qvId {
    public int DB = -5;
    public int OC = -5;
    public int page = -5;
    public int slot = -5;
}
