// Word lists the catalogue generator builds names from.

export const EN_ADJ = ['Silent', 'Broken', 'Last', 'Hidden', 'Golden', 'Distant', 'Crimson', 'Frozen', 'Wild',
  'Secret', 'Lost', 'Burning', 'Final', 'Endless', 'Dark', 'Bright', 'Little', 'Great', 'Iron', 'Midnight',
  'Northern', 'Quiet', 'Restless', 'Shattered', 'Velvet'];
export const EN_NOUN = ['River', 'Empire', 'Garden', 'Witness', 'Harbor', 'Signal', 'Orchard', 'Kingdom',
  'Journey', 'Promise', 'Frontier', 'Mirror', 'Storm', 'Letter', 'Island', 'Station', 'Horizon', 'Crown',
  'Voyage', 'Echo', 'Summer', 'Shadow', 'Citadel', 'Compass', 'Lantern'];
export const FR_TITLES = ['Le Dernier Été', 'La Maison du Lac', 'Les Enfants du Port', 'Un Hiver à Lyon',
  'La Vérité Cachée', 'Élise et Marius', 'Le Café des Étoiles', 'Nuit Blanche', 'Sous le Ciel de Marseille',
  "L'Écho des Collines", 'Les Héritiers', 'Au Bout du Quai', 'La Chanson de Noël', 'Mélodie Oubliée',
  'Le Voyage de Zoé', "Rêves d'Automne", 'La Forêt Silencieuse', 'Cœur Battant'];
export const AR_TITLES = ['رحلة إلى الشمال', 'بيت العائلة', 'أسرار المدينة', 'ليالي القاهرة', 'الطريق الطويل',
  'حكاية حب', 'صوت البحر', 'أبناء الحارة', 'الفارس الأخير', 'نجوم الصحراء', 'ظل الماضي', 'زمن الورد',
  'الحلم الكبير', 'عودة الغائب', 'شمس الشتاء', 'قلوب حائرة', 'باب الحديد', 'سر النهر'];
export const PUNCT_TITLES = ["'Round the Corner", '(500) Evenings', '...And Then Silence', '#1 Fan',
  '¡Vamos!', '«Le Retour»', '¿Quién Sabe?', '"Quoted" Story', '[REC] Night', '!Women Art Revolution',
  '-30- Deadline', '.hack Legend', '@Home', '&Friends', '*batteries included', '¿Y ahora qué?'];

export const GENRES = ['Action', 'Adventure', 'Animation', 'Comedy', 'Crime', 'Documentary', 'Drama',
  'Family', 'Fantasy', 'History', 'Horror', 'Music', 'Mystery', 'Romance', 'Science Fiction', 'Thriller',
  'War', 'Western', 'Kids'];

export const FIRST = ['Omar', 'Layla', 'Youssef', 'Nour', 'Karim', 'Salma', 'Hassan', 'Mona', 'Claire',
  'Julien', 'Camille', 'Antoine', 'Sophie', 'Lucas', 'Emma', 'James', 'Olivia', 'Daniel', 'Grace', 'Samuel',
  'Amira', 'Tarek', 'Inès', 'Mathis', 'Zeynep', 'Emre'];
export const LAST = ['Haddad', 'Mansour', 'Farouk', 'Saleh', 'Nasser', 'Dubois', 'Laurent', 'Moreau',
  'Lefèvre', 'Girard', 'Carter', 'Hughes', 'Bennett', 'Foster', 'Reyes', 'Aydın', 'Kaya', 'Benali', 'Touré'];
export const AR_PERSON = ['عمر حداد', 'ليلى منصور', 'يوسف فاروق', 'نور صالح', 'كريم ناصر', 'سلمى عادل'];

// Live categories: a region and a theme make a name; some are fixed.
export const LIVE_REGIONS = [
  ['Arabic', 'عربي'], ['France', 'فرنسا'], ['UK', 'المملكة المتحدة'], ['Maghreb', 'المغرب العربي'],
  ['Gulf', 'الخليج'], ['Egypt', 'مصر'], ['Turkey', 'تركيا'], ['Levant', 'الشام'], ['Africa', 'أفريقيا'],
  ['Canada', 'كندا'], ['Belgium', 'بلجيكا'], ['Switzerland', 'سويسرا'], ['Spain', 'إسبانيا'],
  ['Italy', 'إيطاليا'], ['Germany', 'ألمانيا'], ['USA', 'الولايات المتحدة'],
];
export const LIVE_THEMES = [
  ['News', 'أخبار'], ['Sports', 'رياضة'], ['Movies', 'أفلام'], ['Kids', 'أطفال'], ['Music', 'موسيقى'],
  ['Documentary', 'وثائقي'], ['Religious', 'ديني'], ['Entertainment', 'ترفيه'], ['Series', 'مسلسلات'],
];
export const CHANNEL_WORDS = ['One', 'Plus', 'Max', 'Info', 'Live', 'Prime', 'Family', 'Star', 'Classic',
  'Cinema', 'Sport', 'Junior', 'Nature', 'Hits', 'World', 'Premium'];
export const AR_CHANNEL_WORDS = ['الأولى', 'الإخبارية', 'الرياضية', 'دراما', 'الأطفال', 'الوثائقية', 'الثقافية'];
export const FR_CHANNEL_WORDS = ['Première', 'Info', 'Cinéma', 'Découverte', 'Jeunesse', 'Musique', 'Région'];

export const VOD_CATS = [
  ['Action', 'أكشن'], ['Comedy', 'كوميديا'], ['Drama', 'دراما'], ['Arabic Movies', 'أفلام عربية'],
  ['Films français', 'أفلام فرنسية'], ['Kids Movies', 'أفلام أطفال'], ['Documentaries', 'وثائقيات'],
  ['Horror', 'رعب'], ['Thriller', 'إثارة'], ['Turkish Movies', 'أفلام تركية'], ['Classics', 'كلاسيكيات'],
  ['Animation', 'رسوم متحركة'], ['Romance', 'رومانسي'], ['Science Fiction', 'خيال علمي'], ['4K', '4K'],
  ['More Movies', 'أفلام أخرى'],
];
export const SERIES_CATS = [
  ['Arabic Series', 'مسلسلات عربية'], ['Turkish Series', 'مسلسلات تركية'], ['Séries françaises', 'مسلسلات فرنسية'],
  ['Kids Series', 'مسلسلات أطفال'], ['Ramadan', 'رمضان'], ['Documentary Series', 'سلاسل وثائقية'],
  ['Crime Series', 'مسلسلات جريمة'], ['Comedy Series', 'مسلسلات كوميدية'], ['More Series', 'مسلسلات أخرى'],
];

export const PROGRAMME_EN = ['Morning News', 'World Report', 'The Evening Show', 'Match Highlights',
  'Nature Watch', 'Cartoon Hour', 'Late Movie', 'Weather', 'Talk Tonight', 'Music Countdown', 'Documentary',
  'Kitchen Secrets', 'Live Football', 'Classic Cinema', 'Science Today'];
export const PROGRAMME_FR = ['Le Journal', 'Météo', 'Le Magazine', 'Cinéma du Soir', 'Dessins Animés',
  'Débat Politique', 'Documentaire', 'Les Infos', 'Télé-Achat', 'Sport Dimanche'];
export const PROGRAMME_AR = ['نشرة الأخبار', 'صباح الخير', 'مباراة مباشرة', 'فيلم السهرة', 'برنامج الأطفال',
  'حديث المساء', 'وثائقي', 'الطقس', 'مسلسل اليوم'];

export const LEAGUES = ['Premier League', 'Ligue 1', 'Egyptian Premier League', 'Champions League', 'Botola Pro'];
export const TEAMS = ['Cairo United', 'Nile Stars', 'Marseille Bleu', 'Lyon Olympique', 'Casablanca FC',
  'Tunis Esperance', 'Alger Sporting', 'London Rovers', 'Madrid Real Club', 'Paris Étoile'];
